/*
 * Links items that live inside their owners' structures into doubly linked lists, so no operation
 * allocates or can fail for lack of memory. An item's pxContainer names the list it is on, which
 * lets list_remove work from the item alone and keep head, tail and count in step. The insert
 * functions do not check for an item that is already linked, so it must be off its old list first.
 * Nothing here locks.
 */
#include "list.h"

void list_init(List_t* list) {
    list->uxNumberOfItems = 0;
    list->pxHead = nullptr;
    list->pxTail = nullptr;
}

void list_init_item(ListItem_t* item, void* owner) {
    item->pxNext = nullptr;
    item->pxPrevious = nullptr;
    item->pxContainer = nullptr;
    item->pvOwner = owner;
    item->xItemValue = 0;
}

void list_insert_end(List_t* list, ListItem_t* item) {
    item->pxNext = nullptr;
    item->pxPrevious = list->pxTail;
    if (list->pxTail != nullptr) {
        list->pxTail->pxNext = item;
    } else {
        list->pxHead = item;
    }
    list->pxTail = item;
    item->pxContainer = list;
    ++list->uxNumberOfItems;
}

void list_insert_sorted(List_t* list, ListItem_t* item) {
    ListItem_t* after = list->pxTail;
    // Searching from the tail and stopping at an equal value keeps equals in arrival order: a new
    // 3 put into 1, 3, 5 lands after the old 3.
    while (after != nullptr && after->xItemValue > item->xItemValue) {
        after = after->pxPrevious;
    }
    item->pxPrevious = after;
    item->pxNext = after != nullptr ? after->pxNext : list->pxHead;
    if (item->pxNext != nullptr) {
        item->pxNext->pxPrevious = item;
    } else {
        list->pxTail = item;
    }
    if (after != nullptr) {
        after->pxNext = item;
    } else {
        list->pxHead = item;
    }
    item->pxContainer = list;
    ++list->uxNumberOfItems;
}

UBaseType_t list_remove(ListItem_t* item) {
    List_t* list = item->pxContainer;
    // Removing an unlinked item is harmless.
    if (list == nullptr) {
        return 0;
    }
    if (item->pxPrevious != nullptr) {
        item->pxPrevious->pxNext = item->pxNext;
    } else {
        list->pxHead = item->pxNext;
    }
    if (item->pxNext != nullptr) {
        item->pxNext->pxPrevious = item->pxPrevious;
    } else {
        list->pxTail = item->pxPrevious;
    }
    item->pxNext = nullptr;
    item->pxPrevious = nullptr;
    item->pxContainer = nullptr;
    return --list->uxNumberOfItems;
}

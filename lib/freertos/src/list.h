// Intrusive doubly linked lists of the kernel.
#pragma once

#include "FreeRTOS.h"

void list_init(List_t* list);
void list_init_item(ListItem_t* item, void* owner);
// Appends at the end (FIFO).
void list_insert_end(List_t* list, ListItem_t* item);
// Inserts before the first item of a larger value (FIFO among equals).
void list_insert_sorted(List_t* list, ListItem_t* item);
// Removes from whatever list holds it; returns that list's new length.
UBaseType_t list_remove(ListItem_t* item);
inline bool list_contains(const List_t* list, const ListItem_t* item) {
    return item->pxContainer == list;
}
inline bool list_empty(const List_t* list) {
    return list->uxNumberOfItems == 0;
}
inline void* list_head_owner(const List_t* list) {
    return list->pxHead != nullptr ? list->pxHead->pvOwner : nullptr;
}

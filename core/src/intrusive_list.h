// A doubly linked list whose links live in the elements, so that joining and
// leaving never allocate (the event loop changes some lists from interrupts).
#pragma once

namespace kelo {

template <typename T>
struct ListLink {
    T* prev = nullptr;
    T* next = nullptr;
};

template <typename T, ListLink<T> T::*L>
class IntrusiveList {
  public:
    bool empty() const { return head_ == nullptr; }
    T* front() const { return head_; }
    T* back() const { return tail_; }
    static T* next(const T* item) { return (item->*L).next; }
    static T* prev(const T* item) { return (item->*L).prev; }

    void push_back(T* item) { insert_after(tail_, item); }

    // `position` null inserts at the front.
    void insert_after(T* position, T* item) {
        ListLink<T>& link = item->*L;
        link.prev = position;
        link.next = position ? (position->*L).next : head_;
        if (link.next) {
            (link.next->*L).prev = item;
        } else {
            tail_ = item;
        }
        if (position) {
            (position->*L).next = item;
        } else {
            head_ = item;
        }
    }

    void remove(T* item) {
        ListLink<T>& link = item->*L;
        if (link.prev) {
            (link.prev->*L).next = link.next;
        } else {
            head_ = link.next;
        }
        if (link.next) {
            (link.next->*L).prev = link.prev;
        } else {
            tail_ = link.prev;
        }
        link.prev = link.next = nullptr;
    }

    T* pop_front() {
        T* item = head_;
        if (item) {
            remove(item);
        }
        return item;
    }

  private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
};

}  // namespace kelo

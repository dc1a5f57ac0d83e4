#pragma once

namespace ordalo::platform {

// Lets every thread of the program allocate from one shared heap. Call it first in main, before
// any other thread exists. A large server answer (50,000 recalls, 25 MB) is read into a million
// small allocations on a worker thread, and the C library grows a thread's own heap a page at a
// time, one system call each: reading that answer took a second longer than on a shared heap.
void share_one_heap_across_threads();

}  // namespace ordalo::platform

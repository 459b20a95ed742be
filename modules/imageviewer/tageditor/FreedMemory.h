#pragma once

// Hands the memory the process freed back to the system. The allocator
// keeps what a large document took once it is freed, for reuse: a closed
// editor of a file of half a million elements otherwise left the process
// gigabytes larger. The viewer's own allocator (mimalloc) is asked where it
// is in the process, the C library's otherwise. Call it on the GUI thread:
// that is where the allocator takes back what finished threads left.
void giveBackFreedMemory();

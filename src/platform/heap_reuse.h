// Keeps freed heap memory in the process for the next allocation instead of
// handing every large block back to the system: the coders allocate and free
// image-sized buffers plane after plane and file after file, and each block
// fresh from the system costs a page fault per page on first touch.
#pragma once

namespace kwz {

void KeepFreedHeapMemory();

// Hands the free heap memory kept so far back to the system, in every
// thread's heap: before work whose memory is large next to it (the planes of
// a large image), so that what earlier small blocks left behind does not
// add to the peak.
void ReturnFreedHeapMemory();

}  // namespace kwz

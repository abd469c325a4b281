// Keeps freed heap memory in the process for the next allocation instead of
// handing every large block back to the system: the coders allocate and free
// image-sized buffers plane after plane and file after file, and each block
// fresh from the system costs a page fault per page on first touch.
#pragma once

namespace kwz {

void KeepFreedHeapMemory();

}  // namespace kwz

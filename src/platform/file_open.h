// Opening files so that a planted link, a FIFO or a device cannot redirect or
// stall the program.
#pragma once

#include <cstdio>
#include <string>

namespace kwz {

// True when the path names something, whatever its kind; a dangling symbolic
// link counts (it is not followed).
bool NameTaken(const std::string& path);

// True when the path (links followed) is a regular file.
bool IsRegularFile(const std::string& path);

// A descriptor for reading a regular file, or -1 with errno set (EISDIR for a
// directory, EINVAL for another kind of file). The open does not wait on a
// FIFO or a device (O_NONBLOCK); anything but a regular file is refused.
int OpenRegularFd(const std::string& path);

// A descriptor for appending to a regular file (read and write, O_APPEND),
// or -1 with errno set (as for OpenRegularFd). A missing file is created; a symbolic link is never followed (a
// planted one could send the writes anywhere), and a FIFO or a device is
// refused rather than waited on. *created, when given, tells whether this
// call made the file.
int OpenForAppend(const std::string& path, bool* created = nullptr);

// The same as a stdio stream in mode "rb", or null.
std::FILE* OpenRegularFile(const std::string& path);

// Creates a new file for writing (mode "wb"), or null: an existing name of
// any kind, a dangling link included, is refused (O_CREAT | O_EXCL | O_NOFOLLOW).
std::FILE* CreateNewFile(const std::string& path);

// Closes a file that CreateNewFile made. When written is false or the close
// fails (buffered bytes reach the disk only then), the file is removed, so
// that a failed write leaves nothing behind. Returns written && closed.
bool CloseNewFile(std::FILE* file, const std::string& path, bool written);

}  // namespace kwz

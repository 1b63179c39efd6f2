#pragma once
// Copying a regular file's bytes inside the kernel where it can: no pass through a buffer of
// ours, and on file systems that share blocks (reflinks) no bytes copied at all.

namespace platform {

// The ways to copy, best first. FileRange (copy_file_range) works within one file system and
// may share its blocks; SendFile (sendfile) works between any two; ReadWrite goes through a
// buffer of ours and works wherever the files can be read and written.
enum class CopyMethod { FileRange, SendFile, ReadWrite };

// Writes every byte of the file open on `source`, from its start to its end (whatever its
// position), at the position of `target`. Starts with `first` and takes the next way where the
// kernel refuses one for these two files, going on from the bytes already copied. False on a
// read or write failure, or when no way is left; `target` may then hold part of the bytes.
bool copyFileContents(int source, int target, CopyMethod first = CopyMethod::FileRange);

}  // namespace platform

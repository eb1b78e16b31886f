// Something other than a file at a name, for the tests of writers that take
// only a file: a link to another file, a FIFO with no reader, or a null
// device of the test's own (mknod: the tests run as root).
#pragma once
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// Puts a `kind` (S_IFLNK, S_IFIFO or S_IFCHR) at `path`, a link pointing at
// `target`. 0 when made, else the errno of the refusal.
inline int put_not_a_file(const std::string &path, mode_t kind, const std::string &target) {
  int rc = kind == S_IFLNK   ? symlink(target.c_str(), path.c_str())
           : kind == S_IFIFO ? mkfifo(path.c_str(), 0600)
                             : mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3));
  return rc == 0 ? 0 : errno;
}

/*
 * Loads a library over and over, in place or through a fresh copy per pass, stopping at the first
 * failure.
 */
#include "copy_and_open.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static int copyFile(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) return -1;
    for (ssize_t done = 0; done < n;) {
      /* May take fewer bytes than asked: if 40000 of 65536 go out, the next pass sends 25536 from
         offset 40000. */
      ssize_t w = write(out, buffer + done, (size_t)(n - done));
      if (w < 0) return -1;
      done += w;
    }
  }
}

int openInPlace(const char* library, int count) {
  for (int i = 0; i < count; ++i) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return -1;
    dlclose(handle);
  }
  return 0;
}

int copyAndOpen(const char* library, const char* directory, int count) {
  char path[4096];
  for (int i = 0; i < count; ++i) {
    /* Process id and pass number keep the names distinct, as O_EXCL refuses an existing file. */
    snprintf(path, sizeof path, "%s/copy-%d-%d.dll", directory, (int)getpid(), i);
    int in = open(library, O_RDONLY | O_CLOEXEC);
    int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    int copied = in >= 0 && out >= 0 ? copyFile(in, out) : -1;
    if (in >= 0) close(in);
    /* A write error may surface only at close; the copy is then not loaded. */
    if (out >= 0 && close(out) != 0) copied = -1;
    void* handle = copied == 0 ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
    if (handle) dlclose(handle);
    unlink(path);
    if (!handle) return -1;
  }
  return 0;
}

#pragma once
/* What a C program does to load its own instance of a library: copy the file to a fresh one,
 * dlopen the copy; and, to tell the copy's part from the loader's, dlopen alone. Each runs
 * `count` times and returns 0, or -1 at the first failure. Unloads and deletes what it made. */

#ifdef __cplusplus
extern "C" {
#endif

/* Copies `library` with read and write to a new file in `directory` (O_EXCL, 0700), dlopens
 * the copy (RTLD_NOW | RTLD_LOCAL), dlcloses it and deletes the copy. */
int copyAndOpen(const char* library, const char* directory, int count);
/* dlopen and dlclose of `library` itself. */
int openInPlace(const char* library, int count);

#ifdef __cplusplus
}
#endif

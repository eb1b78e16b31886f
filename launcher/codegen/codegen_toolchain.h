// Where the code generator's project tree and the portable toolchain pack
// are, the environment the build's children get, the build tools, and a
// child-process runner that never goes through a shell.
//
// Every path is joined into a caller's buffer and a path that does not fit is
// refused, never cut. The running process's own environment is never
// changed: codegen_setup_env builds the environment handed to children.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets the executable's directory (the install location the root and the
// pack are looked for beside). Unset, it is read from /proc/self/exe.
void codegen_set_exe_dir(const char *dir);
const char *codegen_exe_dir();

// Names the environment variable that may hold the project root (default
// "TOLVANE_PROJECT_ROOT"), the generator's script and the marker
// configuration file below a root (defaults "tolvane/tolvane_cli.py" and
// "tarvik/bank00.cfg"). Null or empty selects the default.
void codegen_set_root_names(const char *root_env, const char *cli_script, const char *marker_cfg);

// directory + "/" + name (no "/" when the directory is empty or already ends
// in a separator). 0 when the result does not fit.
int codegen_path_join(char *out, size_t size, const char *directory, const char *name);
// Creates the path and every parent; paths of 1400 characters or more are
// ignored.
void codegen_make_dirs(const char *path);

// 1 when the directory holds the generator's script and the marker file,
// both regular files.
int codegen_is_project_root(const char *directory);
// The project root: the variable named for it, else the executable's
// directory or its parent (the build directory sits below the root). The
// current directory and folders further up are not searched: code found
// there would run.
int codegen_find_project_root(char *out, size_t size);

// The cache directories, from OSTRAND_TOOLCHAIN_CACHE, OSTRAND_DATA_HOME,
// LOCALAPPDATA, XDG_DATA_HOME and HOME, each only when set and not empty and only when the
// joined path fits its 1400-byte slot. Returns how many were written.
int codegen_cache_dirs(char (*slots)[1400], int maximum);
// Creates the first cache directory; 1 when it now exists as a directory.
int codegen_writable_cache_dir(char *out, size_t size);

// The pack's tool `name` ("bin/<name>"); 0 when it does not fit.
int codegen_pack_tool(const char *pack, const char *name, char *out, size_t size);
int codegen_pack_has_cmake(const char *directory);
// The directory itself when it holds the cmake tool, else its "latest", then
// its "offline" subdirectory.
int codegen_find_pack(const char *directory, char *out, size_t size);
// OSTRAND_TOOLCHAIN_DIR, the executable's "toolchain", the project root's
// "toolchain", then each cache directory: the first that holds a pack.
int codegen_find_toolchain(char *out, size_t size);

// Prepares the environment for the children: the pack's bin, python/bin and
// python go first on their PATH; OSTRAND_TOOLCHAIN_DIR, CC, CXX, SDL3_DIR,
// ZLIB_ROOT and PYTHONNOUSERSITE are set in it. Without a pack the children
// get this process's environment unchanged.
void codegen_setup_env();
// The children's environment, as for execve; null-terminated.
char *const *codegen_child_env();
// The pack directory codegen_setup_env found, or "".
const char *codegen_pack_dir();
// Puts a directory first on the children's PATH unless it already is one of
// its entries (whole entries are compared).
void codegen_path_prepend(const char *directory);
// The children's value of a variable, or null.
const char *codegen_child_getenv(const char *name);

// Looks a program name up on the children's PATH (a name with a '/' is taken
// as it is); 1 with its absolute path when an executable regular file is
// found.
int codegen_which(const char *name, char *out, size_t size);

// cmake, python and a C compiler; on 0 the message says what is missing.
int codegen_find_build_tools(char *message, size_t size);
int codegen_tools_ready();
const char *codegen_cmake_path();
const char *codegen_python_path();

// How a child is started: its working directory (null: ours), descriptors
// for its standard output and error (-1: ours), whether it keeps our standard
// input (else /dev/null) and whether it leads a new session.
struct CodegenSpawn {
  const char *cwd;
  int stdout_fd, stderr_fd;
  int keep_stdin;
  int new_session;
};
// Takes each piece of a child's standard output as it arrives; false stops
// the child (SIGTERM) and the reading.
typedef bool (*CodegenOutputFn)(void *user, const char *bytes, size_t n);

// Runs argv[0] (an absolute path, or a name looked up on the children's PATH)
// with the children's environment, no shell, standard input from /dev/null
// and no other descriptors than the three standard ones; waits and gives its
// exit code (128 + signal when a signal ended it; 1 when it cannot be read).
// 0 when it could not start. `how` may be null (the defaults above); with
// `output`, the child's standard output comes through a pipe to it. Every
// child the tools wait for runs through here.
int codegen_run_hidden(const char *const *argv, unsigned long *exit_code, const CodegenSpawn *how = nullptr,
                       CodegenOutputFn output = nullptr, void *user = nullptr);
// Starts argv as codegen_run_hidden does, without waiting (a child that goes
// on after us); 0 when it could not start. `how` may be null.
int codegen_spawn(const char *const *argv, const CodegenSpawn *how, int *pid);

// The first "key":"value" of a JSON text (blanks allowed around the colon), with
// the escapes \b \f \n \r \t \uXXXX (printable ASCII, else '?') and any other
// escaped character taken as it is. 1 when at least one character was read.
int codegen_json_get_string(const char *json, const char *key, char *out, size_t size);
// 1 when `latest` is a newer dot-separated version than `installed` (each may
// start with 'v' or 'V').
int codegen_version_newer(const char *installed, const char *latest);

// ---- download, unpack, install and update check ----

// The release service: download base address (default "https://github.com"),
// programming-interface base (default "https://api.github.com"), repository
// (default "ostrand/cmake-clang-v1") and the SHA-256 (64 hex digits) the
// release asset must have. No digest is pinned in this build: without one
// given here or in OSTRAND_TOOLCHAIN_SHA256, a download is never installed.
// Null leaves a value as it is.
void codegen_set_release(const char *download_base, const char *api_base, const char *repository,
                         const char *sha256);

// Fetches the URL to the destination with curl (found on the children's
// PATH, run with an argument vector), over https only, redirects included,
// and at most the archive reader's 256 MiB, counted while the bytes arrive
// (whatever length the server gives, or none); past the cap the download is
// stopped and nothing is kept. 1 when the file arrived.
int codegen_download(const char *url, const char *destination, char *message, size_t size);
// For tests: lets the download and the update check also take file:// and
// http:// addresses (a folder or a loopback server standing in for the
// release service).
void codegen_allow_file_addresses(int allow);
// For tests: the download's cap in bytes (0: the archive reader's limit).
void codegen_set_download_cap_for_tests(uint64_t bytes);
// Unpacks a pack zip into the destination directory: into a fresh folder
// beside it first (entry names, sizes and CRCs checked by the archive
// reader), which replaces the destination only once it holds a pack, so a
// failed unpack leaves the old one as it was.
int codegen_unpack_zip(const char *zip, const char *destination, char *message, size_t size);

typedef void (*CodegenProgressFn)(void *user, float fraction, const char *text);
// Mode 0: use what is there, install only from the given zip; 1: download
// when needed; 2: download an update even when tools are usable.
int codegen_install_toolchain(int mode, const char *zip, char *message, size_t size, CodegenProgressFn progress,
                              void *user);
// 1 when the release service has a newer pack than the one installed.
int codegen_check_update(char *installed, size_t installed_size, char *latest, size_t latest_size);

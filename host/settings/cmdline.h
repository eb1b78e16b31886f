// Command line, the executable's directory, working-directory anchoring,
// rom.cfg, the ROM search and the ROM choice loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct KnownRomRow;

struct HostOptions {
  const char *rom;           // --rom, else the positional ROM; absolute when that worked
  const char *config;        // --config
  const char *script;        // --script
  const char *framedump;     // --framedump directory
  const char *resume_state;  // --resume-state
  int32_t paused;
  int32_t launcher;
  int32_t no_launcher;
  int32_t expose_coverage_mod;
  int32_t coverage_capture;  // -1 unset, 0 off, 1 on
  int32_t help;              // --help or -h
  char paths[5][1024];       // absolute forms of rom, config, script, framedump, resume_state
};

// Parses and consumes the options; afterwards argv[1..argc-1] holds what was
// left (ended by null). 1 parsed (also for help), 0 rejected with a message.
int host_parse_args(int *argc, char ***argv, HostOptions *options);
// 1 when no argument from index 1 on is a dash option; else prints
// "unknown option", the usage and extra text to stderr and returns 0.
int host_reject_unknown_args(int argc, char **argv, const char *program, const char *extra);
// The usage text on stderr (after a mistake on the command line)...
void host_print_usage(const char *program, const char *extra);
// ...or on another stream (stdout for --help).
void host_print_usage_to(FILE *out, const char *program, const char *extra);
// The start-up's handling of the command line: -1 to go on (the program name
// dropped from argv), or the exit code: 0 after --help, 2 for a bad line.
int host_handle_command_line(int *argc, char ***argv, HostOptions *options);

// The program path (the first argument) in a form that survives a change of
// the working directory: absolute when it has a directory part (1), else the
// bare name as given (0; it was found through PATH). Empty for null.
int host_program_file(const char *argv0, char *out, size_t size);

// The executable's directory with its trailing separator, else "./".
void host_exe_dir(char *buffer, size_t size);
int host_full_path(const char *path, char *out, size_t size);
int host_module_path(char *out, size_t size);
int host_exe_base_name(char *out, size_t size);
int host_exe_relative_path(const char *name, char *out, size_t size);

// The file whose lock keeps a folder to one running copy. Start-up takes the
// lock once the folder is anchored; the anchoring writes nothing in a folder
// another copy holds (no probe, no config.ini), so a copy refused there has
// changed nothing in it.
constexpr char kFolderLockName[] = ".tolvane.lock";

// 1 when the working directory became the executable's directory.
int host_anchor_to_exe_dir(void);
// Anchors the working directory, finds or creates config.ini and logs where
// configuration lives. Start-up calls it when no --config was given.
void host_anchor_working_dir(const char *program_path);

// Removes the temporary files ("<name>.tmp." and six letters or digits) of
// rom.cfg, config.ini and keybinds.ini that a write killed half-way left
// beside the executable, in the working directory and beside `config_path`
// (null: none), when they are older than this run; says on stdout how many.
// Other names, links and folders are left alone. How many were removed.
int host_remove_stale_temporaries(const char *config_path);

int host_read_rom_cfg(char *out, size_t size);
int host_write_rom_cfg(const char *path);
int host_file_exists(const char *path);
int host_rom_open_dialog(char *out, size_t size);
// Searches the fixed folders for the title's ROM file name and its variants.
int locate_rom(char *out, size_t size);

// Passed through the choice loop to the candidate check.
struct RomChoiceContext {
  const char *expected_sha256;  // null when the title's identity did not parse
  const KnownRomRow *rows;
  int row_count;
  const char *title;
  const char *hint;
};
typedef int (*RomCandidateCheck)(const char *path, int from_command_line, const RomChoiceContext *context);

int host_rom_candidate_check(const char *path, int from_command_line, const RomChoiceContext *context);
// The warning the last candidate check gave a ROM named on the command line
// that plays unverified, for the note on screen at start: 0 none, 1 not
// verified, 2 cut short. *name (when not null): the file's name without its
// folders.
int host_rom_start_warning(const char **name);
struct RomCheckedFile;
// The file the last candidate check read, with its digest: handed over (the
// caller frees out->data) when path names that same file, once; 0 otherwise
// (and whatever was kept is dropped).
int host_take_checked_rom(const char *path, RomCheckedFile *out);
int host_choose_rom_from(int count, const char *const *values, char *out, size_t size, RomCandidateCheck check,
                         const RomChoiceContext *context);
int host_choose_rom(int count, const char *const *values, char *out, size_t size, const RomChoiceContext *context);

// The fixed folders searched for a ROM, relative to the working directory.
extern const char *const kRomSearchFolders[6];

// Shader preset text: the ".glslp" grammar, pass sources with their includes
// and parameter pragmas, and the pass-size rule. No GL and no SDL here, so the
// parser can be fuzzed and tested on its own.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file/file_io.h"
#include "host/program/gl/shader_preset.h"

// Compares without regard to letter case. The loop stops at the first NUL in either string, so the
// final test is true only when both ended together: "on" and "ON" match, "on" and "only" do not.
static bool ieq(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
  return *a == *b;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts src to size - 1 bytes when it is longer, and always terminates dst.
static void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

void shader_text_free(ShaderText *t) {
  free(t->data);
  t->data = nullptr;
  t->length = t->capacity = 0;
}

// Appends n bytes and keeps data NUL-terminated; the extra 1 in each sum is room for that NUL.
// Capacity starts at 4096 and doubles, so it lands exactly on the 4 MiB limit and never passes it.
// On false the text is unchanged and still belongs to the caller.
static bool text_append(ShaderText *t, const char *bytes, size_t n) {
  if (t->length + n + 1 > kShaderSourceLimit) return false;
  if (t->length + n + 1 > t->capacity) {
    size_t cap = t->capacity ? t->capacity : 4096;
    while (cap < t->length + n + 1) cap *= 2;
    char *p = static_cast<char *>(realloc(t->data, cap));
    if (!p) return false;
    t->data = p;
    t->capacity = cap;
  }
  memcpy(t->data + t->length, bytes, n);
  t->length += n;
  t->data[t->length] = 0;
  return true;
}

// The whole file, NUL-terminated, at most kShaderFileLimit bytes; null when it
// cannot be read.
static char *read_whole(const char *path, size_t *length) {
  // Opened first and looked at after: a FIFO put at the name is never waited on.
  FILE *f = file_fopen_regular(path, nullptr);
  if (!f) return nullptr;
  struct stat st;
  // The size is taken from the open handle, so it describes the file that is about to be read even
  // if the name is replaced meanwhile. The unsigned cast also turns a negative size into a
  // refusal.
  if (fstat(fileno(f), &st) != 0 || (uint64_t)st.st_size > kShaderFileLimit) {
    fclose(f);
    return nullptr;
  }
  char *buf = static_cast<char *>(malloc((size_t)st.st_size + 1));
  size_t n = buf ? fread(buf, 1, (size_t)st.st_size, f) : 0;
  fclose(f);
  if (!buf) return nullptr;
  // Terminates at the count fread returned, not at the size from fstat, so a file that shrank in
  // between leaves no uninitialised bytes in the text.
  buf[n] = 0;
  *length = n;
  return buf;
}

// Zeroed memory matters here: the parser appends to the parameter and look-up texture lists and
// resets neither of their counts.
ShaderPreset *shader_preset_alloc(void) { return static_cast<ShaderPreset *>(calloc(1, sizeof(ShaderPreset))); }

void shader_preset_init_passes(ShaderPreset *p, int n) {
  p->pass_count = n;
  // Runs through n inclusive because slot 0 is the input frame and the passes of the file occupy 1
  // to n. The array has one slot more than the pass limit for this reason.
  for (int i = 0; i <= n; i++) {
    ShaderPass &s = p->pass[i];
    memset(&s, 0, sizeof s);
    s.scale_x = s.scale_y = 1.0f;
    s.wrap_mode = kShaderWrapBorder;
  }
}

uint32_t shader_wrap_mode(const char *word) {
  if (ieq(word, "repeat")) return kShaderWrapRepeat;
  if (ieq(word, "clamp_to_edge")) return kShaderWrapEdge;
  // The legacy clamp value; the renderer maps it to clamp-to-edge, which a
  // core profile accepts.
  if (ieq(word, "clamp")) return kShaderWrapClamp;
  // Any unknown word, "clamp_to_border" included, gives the border mode, which is also the default
  // of a pass and of a look-up texture.
  return kShaderWrapBorder;
}

static bool parse_bool(const char *v) { return ieq(v, "1") || ieq(v, "true") || ieq(v, "yes") || ieq(v, "on"); }

static uint8_t parse_scale_type(const char *v) {
  if (ieq(v, "source")) return SHADER_SCALE_SOURCE;
  if (ieq(v, "viewport")) return SHADER_SCALE_VIEWPORT;
  if (ieq(v, "absolute")) return SHADER_SCALE_ABSOLUTE;
  return SHADER_SCALE_UNSET;
}

// Existing names are looked up before the limit is tested, so a repeated name still yields its
// index when the list is full. Entries are only ever appended, which keeps earlier indices valid.
int shader_add_parameter(ShaderPreset *p, const char *name) {
  for (int i = 0; i < p->param_count; i++)
    if (!strcmp(p->param[i].name, name)) return i;
  if (p->param_count >= kShaderMaxParams || !name[0] || strlen(name) >= (size_t)kShaderNameMax) return -1;
  ShaderParam &q = p->param[p->param_count];
  memset(&q, 0, sizeof q);
  copy_text(q.name, sizeof q.name, name);
  return p->param_count++;
}

void shader_clamp_parameters(ShaderPreset *p) {
  for (int i = 0; i < p->param_count; i++) {
    ShaderParam &q = p->param[i];
    if (q.value < q.minimum) q.value = q.minimum;
    else if (q.value > q.maximum) q.value = q.maximum;
  }
}

// Keeps the separator, so that shader_resolve_path can join by plain concatenation:
// "presets/crt.glslp" gives "presets/", and "crt.glslp" gives an empty folder.
void shader_folder_of(const char *path, char *out, size_t size) {
  const char *a = strrchr(path, '/'), *b = strrchr(path, '\\');
  const char *end = a > b ? a : b;
  size_t n = end ? (size_t)(end - path) + 1 : 0;
  if (n >= size) n = size - 1;
  memcpy(out, path, n);
  out[n] = 0;
}

void shader_resolve_path(const char *folder, const char *rel, char *out, size_t size) {
  size_t a = rel[0] == '/' || !folder ? 0 : strlen(folder), b = strlen(rel);
  // A path that does not fit is left empty, so reading it fails by name.
  if (a + b >= size) {
    out[0] = 0;
    return;
  }
  memcpy(out, folder, a);
  // The b + 1 bytes include the terminating NUL of rel; the size test above used >= to leave room
  // for it.
  memcpy(out + a, rel, b + 1);
}

// Index after name at the start of key: decimal digits to the end, below n;
// -1 when key does not have that form.
static int pass_index(const char *key, const char *name, int n) {
  size_t len = strlen(name);
  if (strncmp(key, name, len) != 0) return -1;
  const char *d = key + len;
  // At most four digits are accepted, so the number stays at or below 9999 and cannot overflow.
  // Requiring digits up to the end also keeps similar keys apart: "scale_x0" tested against
  // "scale" leaves "_x0" and is no match, so the order of the names tried does not matter.
  if (!*d || strlen(d) > 4) return -1;
  int v = 0;
  for (; *d; d++) {
    if (!isdigit((unsigned char)*d)) return -1;
    v = v * 10 + (*d - '0');
  }
  return v < n ? v : -1;
}

static float parse_float(const char *v) {
  float f = strtof(v, nullptr);
  // Text that is no number reads as 0, and infinities and NaN are turned into 0 as well, so no
  // non-finite value reaches a parameter.
  return std::isfinite(f) ? f : 0.0f;
}

// A scale factor or absolute size: a number above 0 and at most
// kShaderMaxScale; false for anything else.
static bool parse_scale(const char *v, float *out) {
  char *end = nullptr;
  float f = strtof(v, &end);
  // The whole value must be the number: "2.0" passes, "2.0x" and an empty value do not. *out is
  // written only on success, so a refused value leaves the pass as it was.
  if (end == v || *end || !std::isfinite(f) || f <= 0.0f || f > kShaderMaxScale) return false;
  *out = f;
  return true;
}

// KEY_NONE lets the caller try the key as something else, while KEY_REFUSED means that the key was
// recognised but its value makes the whole preset unusable.
enum KeyResult { KEY_NONE, KEY_SET, KEY_REFUSED };

// One pass key.
static KeyResult pass_key(ShaderPreset *p, const char *key, const char *value) {
  // These constants index kNames, so both lists must keep the same order and gain entries
  // together.
  enum { FILTER, TYPE, TYPE_X, TYPE_Y, SCALE, SCALE_X, SCALE_Y, SHADER, WRAP, MIPMAP, FCMOD, FLOAT, SRGB, ALIAS };
  static const char *const kNames[] = {"filter_linear", "scale_type", "scale_type_x", "scale_type_y", "scale",
                                       "scale_x",       "scale_y",    "shader",       "wrap_mode",    "mipmap_input",
                                       "frame_count_mod", "float_framebuffer", "srgb_framebuffer", "alias"};
  for (int k = 0; k < (int)(sizeof kNames / sizeof kNames[0]); k++) {
    int i = pass_index(key, kNames[k], p->pass_count);
    if (i < 0) continue;
    // Keys count passes from 0 and the array from 1, so "shader0" fills pass[1]. With "shaders =
    // 2", "shader2" is out of range, is no pass key and ends up reported as unknown.
    ShaderPass &s = p->pass[i + 1];
    switch (k) {
      case FILTER: s.filter = parse_bool(value) ? kShaderLinear : kShaderNearest; break;
      case TYPE: s.scale_type_x = s.scale_type_y = parse_scale_type(value); break;
      case TYPE_X: s.scale_type_x = parse_scale_type(value); break;
      case TYPE_Y: s.scale_type_y = parse_scale_type(value); break;
      case SCALE:
        if (!parse_scale(value, &s.scale_x)) return KEY_REFUSED;
        s.scale_y = s.scale_x;
        break;
      case SCALE_X:
        if (!parse_scale(value, &s.scale_x)) return KEY_REFUSED;
        break;
      case SCALE_Y:
        if (!parse_scale(value, &s.scale_y)) return KEY_REFUSED;
        break;
      case SHADER: copy_text(s.path, sizeof s.path, value); break;
      case WRAP: s.wrap_mode = shader_wrap_mode(value); break;
      case MIPMAP: s.mipmap_input = parse_bool(value); break;
      case FCMOD: s.frame_count_mod = (int32_t)strtol(value, nullptr, 10); break;
      case FLOAT: s.float_framebuffer = parse_bool(value); break;
      case SRGB: s.srgb_framebuffer = parse_bool(value); break;
      // Accepted without effect, so that a preset using aliases draws no unknown key message.
      case ALIAS: break;
    }
    return KEY_SET;
  }
  return KEY_NONE;
}

// Splits value at ";" and calls add for each name (leading blanks dropped,
// empty names skipped).
template <typename F>
static void each_name(const char *value, F add) {
  // For "a; b ;;c" add is called with "a", "b" and "c". A name of 64 bytes or more is skipped
  // without a message. The name passed to add lives in a local buffer, so add has to copy what it
  // keeps.
  const char *s = value;
  while (*s) {
    while (is_blank(*s)) s++;
    const char *e = strchr(s, ';');
    size_t n = e ? (size_t)(e - s) : strlen(s);
    while (n && is_blank(s[n - 1])) n--;
    if (n) {
      char name[kShaderNameMax];
      if (n < sizeof name) {
        memcpy(name, s, n);
        name[n] = 0;
        add(name);
      }
    }
    if (!e) break;
    s = e + 1;
  }
}

// Handles keys whose names the preset itself introduced. They must therefore come after the
// "textures" or "parameters" line that lists them; a key that comes earlier finds no entry and is
// reported as unknown. Look-up textures are tried first and win over a parameter of the same name.
static bool other_key(ShaderPreset *p, const char *key, const char *value) {
  for (int i = 0; i < p->lut_count; i++) {
    ShaderLut &t = p->lut[i];
    size_t n = strlen(t.name);
    // Only a prefix match, so the remainder decides. With textures "A" and "AB", the key
    // "AB_linear" leaves "B_linear" for the first, which is no known suffix, and the search goes
    // on to the second.
    if (strncmp(key, t.name, n) != 0) continue;
    const char *rest = key + n;
    if (!*rest) copy_text(t.path, sizeof t.path, value);
    else if (!strcmp(rest, "_wrap_mode")) t.wrap_mode = shader_wrap_mode(value);
    else if (!strcmp(rest, "_mipmap")) t.mipmap = parse_bool(value);
    else if (!strcmp(rest, "_linear")) t.filter = parse_bool(value) ? kShaderLinear : kShaderNearest;
    else continue;
    return true;
  }
  for (int i = 0; i < p->param_count; i++)
    if (!strcmp(p->param[i].name, key)) {
      p->param[i].value = parse_float(value);
      p->param[i].given = 1;
      return true;
    }
  return false;
}

// Works line by line on a local copy, so text is never changed and needs no terminating NUL. Only
// pass_count and the folder are reset here; the preset should come fresh from shader_preset_alloc,
// or its old lists are extended.
bool shader_preset_parse_text(ShaderPreset *p, const char *path, const char *text, size_t length) {
  p->pass_count = 0;
  shader_folder_of(path, p->folder, sizeof p->folder);
  size_t pos = 0;
  int line_no = 0;
  char line[4096];
  while (pos < length) {
    const char *start = text + pos;
    const char *nl = static_cast<const char *>(memchr(start, '\n', length - pos));
    size_t n = nl ? (size_t)(nl - start) : length - pos;
    pos += n + 1;
    line_no++;
    // Longer lines are cut; no key of ours needs more.
    if (n >= sizeof line) n = sizeof line - 1;
    memcpy(line, start, n);
    line[n] = 0;
    // The comment is cut before quotes are looked at, so a "#" inside a quoted value ends the line
    // too. The closing quote is optional for that reason among others.
    char *hash = static_cast<char *>(memchr(line, '#', n));
    if (hash) *hash = 0;
    n = strlen(line);  // a NUL inside the line ends it too
    while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r' || line[n - 1] == '\n')) n--;
    line[n] = 0;
    char *s = line;
    while (is_blank(*s)) s++;
    if (!*s) continue;
    // Splits at the first "=", so a value may itself contain that character.
    char *eq = strchr(s, '=');
    if (!eq) {
      fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_no);
      continue;
    }
    char *key_end = eq;
    while (key_end > s && is_blank(key_end[-1])) key_end--;
    *key_end = 0;
    char *value = eq + 1;
    while (is_blank(*value)) value++;
    if (*value == '"') {
      value++;
      char *q = strchr(value, '"');
      if (q) *q = 0;
    }
    const char *key = s;
    // The first key must be "shaders": its count sets up the pass defaults and bounds the index in
    // every later pass key. As pass_count is then at least 1, this branch runs once.
    if (p->pass_count == 0) {
      if (strcmp(key, "shaders") != 0) {
        fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_no);
        return false;
      }
      char *end = nullptr;
      long count = strtol(value, &end, 10);
      if (end == value || *end || count < 1 || count > kShaderMaxPasses) {
        fprintf(stderr, "%s:%d: 'shaders' must be 1 to %d, not '%s'\n", path, line_no, kShaderMaxPasses, value);
        return false;
      }
      shader_preset_init_passes(p, (int)count);
      continue;
    }
    KeyResult r = pass_key(p, key, value);
    if (r == KEY_REFUSED) {
      fprintf(stderr, "%s:%d: %s must be a number above 0 and at most %g, not '%s'\n", path, line_no, key,
              (double)kShaderMaxScale, value);
      p->pass_count = 0;
      return false;
    }
    if (r == KEY_SET) continue;
    // Only the first "textures" line counts. Names after the tenth are dropped silently, and their
    // own keys are then reported as unknown.
    if (!strcmp(key, "textures") && !p->textures_seen) {
      p->textures_seen = 1;
      each_name(value, [p](const char *name) {
        if (p->lut_count >= kShaderMaxLuts) return;
        ShaderLut &t = p->lut[p->lut_count++];
        memset(&t, 0, sizeof t);
        copy_text(t.name, sizeof t.name, name);
        t.filter = kShaderNearest;
        t.wrap_mode = kShaderWrapBorder;
      });
      continue;
    }
    if (!strcmp(key, "parameters")) {
      bool full = false;
      each_name(value, [p, &full](const char *name) {
        if (shader_add_parameter(p, name) < 0 && p->param_count >= kShaderMaxParams) full = true;
      });
      if (full) {
        fprintf(stderr, "%s:%d: more than %d parameters; the preset is not used\n", path, line_no, kShaderMaxParams);
        return false;
      }
      continue;
    }
    if (other_key(p, key, value)) continue;
    fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, line_no, key);
  }
  return p->pass_count > 0;
}

bool shader_preset_parse(ShaderPreset *p, const char *path) {
  size_t n = 0;
  char *text = read_whole(path, &n);
  if (!text) return false;
  bool ok = shader_preset_parse_text(p, path, text, n);
  free(text);
  return ok;
}

// ---- pass sources

namespace {
// The files open while a pass source is read, by canonical path (the path as
// given when it has none), and what the whole source has cost so far: a file
// that includes a small file a few times at every level would otherwise open
// k^depth files.
struct IncludeStack {
  // Only files still being read are listed here, and each entry is owned until its file is
  // finished. Two includes of the same file one after the other are thus allowed, while a file
  // that reaches itself is caught. The two counters below are never lowered when a file ends,
  // unlike depth.
  char *canonical[kShaderIncludeDepth + 1];
  int depth;
  int files;       // files opened, the pass source itself included
  uint64_t bytes;  // bytes read from them
};
}  // namespace

// The canonical form of path (malloc'd): realpath when the file exists, so
// "a/../b.inc", "./b.inc" and a link to it are one file.
static char *canonical_path(const char *path) {
  // realpath returns null for a path it cannot resolve; the copy of the path as given keeps the
  // loop check working on text that has no file behind it.
  char *c = realpath(path, nullptr);
  return c ? c : strdup(path);
}

static bool read_source_lines(ShaderPreset *p, const char *path, const char *text, size_t length, ShaderText *out,
                              IncludeStack *stack);

// Reads one more file of the pass source, charged to its budgets. where names
// the include line ("file:line: "), empty for the pass source itself.
static bool read_source_file(ShaderPreset *p, const char *path, ShaderText *out, IncludeStack *stack,
                             const char *where) {
  if (stack->files >= kShaderIncludeFiles) {
    fprintf(stderr, "%s#include budget spent: the pass source already reads %d files; '%s' is not read\n", where,
            kShaderIncludeFiles, path);
    return false;
  }
  // Charged before the read, so a file that cannot be read counts too. Bytes are charged after it,
  // when the size is known; as one file holds at most 1 MiB, the total can pass its limit by no
  // more than that before reading stops.
  stack->files++;
  size_t n = 0;
  char *text = read_whole(path, &n);
  if (!text) {
    fprintf(stderr, "%sUnable to read file '%s'\n", where, path);
    return false;
  }
  stack->bytes += n;
  if (stack->bytes > kShaderIncludeBytes) {
    fprintf(stderr, "%s#include budget spent: the pass source reads more than %llu bytes with '%s'\n", where,
            (unsigned long long)kShaderIncludeBytes, path);
    free(text);
    return false;
  }
  // The other half of the recursion: read_source_lines comes back here for each include. The text
  // must stay allocated until it returns, because the lines are taken straight from this buffer.
  bool ok = read_source_lines(p, path, text, n, out, stack);
  free(text);
  return ok;
}

// "#pragma parameter NAME "description" initial minimum maximum [step]".
// False for a line that does not read or a list that is full.
static bool pragma_parameter(ShaderPreset *p, const char *rest) {
  while (is_blank(*rest)) rest++;
  // For the line's remainder X "Amount" 1.0 0.0 2.0 0.1, the name is X, the value 1, the minimum 0
  // and the maximum 2. The description is only skipped, and the step is never read. Nothing is
  // added to the preset until all three numbers have been read, so a malformed line leaves no
  // half-filled entry.
  char name[kShaderNameMax];
  size_t n = 0;
  while (rest[n] && !is_blank(rest[n]) && rest[n] != '"' && rest[n] != '\r') n++;
  if (!n || n >= sizeof name) return false;
  memcpy(name, rest, n);
  name[n] = 0;
  const char *s = rest + n;
  while (is_blank(*s)) s++;
  if (*s != '"') return false;
  s = strchr(s + 1, '"');
  if (!s) return false;
  s++;
  float v[3];
  for (float &f : v) {
    char *end = nullptr;
    f = strtof(s, &end);
    if (end == s || !std::isfinite(f)) return false;
    s = end;
  }
  int i = shader_add_parameter(p, name);
  if (i < 0) return false;
  ShaderParam &q = p->param[i];
  // A value from the preset file wins over the default. If several sources declare the same
  // parameter, the last one read sets the range and, unless the preset gave a value, the default.
  if (!q.given) q.value = v[0];
  q.minimum = v[1];
  q.maximum = v[2];
  return true;
}

static bool read_source_lines(ShaderPreset *p, const char *path, const char *text, size_t length, ShaderText *out,
                              IncludeStack *stack) {
  // Pushes this file for the loop check and the depth limit. Every exit below leaves the loop by
  // break or through ok, never by return, so that the matching pop at the end always runs.
  stack->canonical[stack->depth++] = canonical_path(path);
  char folder[kShaderPathMax];
  // Includes resolve against the folder of the file that names them, not that of the preset or the
  // pass source.
  shader_folder_of(path, folder, sizeof folder);
  size_t pos = 0;
  int line_no = 0;
  bool ok = true;
  while (ok && pos < length) {
    const char *start = text + pos;
    const char *nl = static_cast<const char *>(memchr(start, '\n', length - pos));
    size_t n = nl ? (size_t)(nl - start) : length - pos;
    pos += n + 1;
    line_no++;
    while (n && is_blank(*start)) start++, n--;
    if (n >= 8 && !strncmp(start, "#include", 8)) {
      char name[kShaderPathMax];
      const char *s = start + 8, *end = start + n;
      while (s < end && is_blank(*s)) s++;
      size_t k = 0;
      if (s < end && *s == '"') {
        s++;
        while (s + k < end && s[k] != '"') k++;
      } else {
        while (s + k < end && !is_blank(s[k]) && s[k] != '\r') k++;
      }
      if (!k || k >= sizeof name) {
        fprintf(stderr, "%s:%d: #include without a file name\n", path, line_no);
        ok = false;
        break;
      }
      memcpy(name, s, k);
      name[k] = 0;
      char full[kShaderPathMax];
      shader_resolve_path(folder, name, full, sizeof full);
      char *canonical = canonical_path(full);
      // With a.inc including b.inc and b.inc including a.inc, the second a.inc is found among the
      // open files and refused. A null entry, left when memory ran out, is skipped; the depth
      // limit still ends such a loop.
      for (int d = 0; d < stack->depth && canonical; d++)
        if (stack->canonical[d] && !strcmp(stack->canonical[d], canonical)) {
          fprintf(stderr, "%s:%d: #include loop: '%s' includes itself\n", path, line_no, full);
          ok = false;
        }
      free(canonical);
      if (!ok) break;
      // The pass source itself takes one of the 16 levels, so the test passes at depth 15 and the
      // included file becomes the sixteenth one open.
      if (stack->depth >= kShaderIncludeDepth) {
        fprintf(stderr, "%s:%d: #include nested deeper than %d: '%s'\n", path, line_no, kShaderIncludeDepth, full);
        ok = false;
        break;
      }
      char where[kShaderPathMax + 32];
      snprintf(where, sizeof where, "%s:%d: ", path, line_no);
      // The included text goes into out right here, in place of the #include line. When it fails,
      // each enclosing file adds its own message, so the output shows the chain of includes from
      // the inside out.
      if (!read_source_file(p, full, out, stack, where)) {
        fprintf(stderr, "%s:%d: cannot include '%s'\n", path, line_no, full);
        ok = false;
      }
      continue;
    }
    if (n >= 17 && !strncmp(start, "#pragma parameter", 17)) {
      char rest[1024];
      size_t k = n - 17 < sizeof rest - 1 ? n - 17 : sizeof rest - 1;
      memcpy(rest, start + 17, k);
      rest[k] = 0;
      int before = p->param_count;
      if (!pragma_parameter(p, rest)) {
        // A parameter the list has no room for would stay 0 in the shader
        // (a black picture): the preset is refused instead.
        if (before >= kShaderMaxParams) {
          fprintf(stderr, "%s:%d: more than %d parameters; the preset is not used\n", path, line_no,
                  kShaderMaxParams);
          ok = false;
          break;
        }
        fprintf(stderr, "%s:%d: ignoring a malformed #pragma parameter\n", path, line_no);
      }
      continue;
    }
    // The newline is added even when the last line of a file has none; otherwise the end of an
    // included file would run into the line after the #include.
    if (!text_append(out, start, n) || !text_append(out, "\n", 1)) {
      fprintf(stderr, "%s:%d: shader source larger than %zu bytes\n", path, line_no, kShaderSourceLimit);
      ok = false;
    }
  }
  free(stack->canonical[--stack->depth]);
  return ok;
}

// The text is already in memory and bypasses read_source_file, so the pass source is charged to
// the budgets here by hand. shader_read_source starts from zero because read_source_file does the
// charging.
bool shader_read_source_text(ShaderPreset *p, const char *path, const char *text, size_t length, ShaderText *out) {
  IncludeStack stack = {};
  stack.files = 1;
  stack.bytes = length;
  return read_source_lines(p, path, text, length, out, &stack);
}

// Appends to out, which must start zeroed or hold earlier text. After a failure it may contain the
// part read so far, which the caller releases with shader_text_free. An empty source leaves data
// null.
bool shader_read_source(ShaderPreset *p, const char *path, ShaderText *out) {
  IncludeStack stack = {};
  return read_source_file(p, path, out, &stack, "");
}

// ---- pass sizes

static int pass_axis(uint8_t type, float scale, int prev, int viewport, bool last, int max_size) {
  // With prev 225 and a source scale of 1.5, v is 337.5 and the side 337. An unset type follows
  // the previous size, except in the last pass, which fills the viewport and ignores its scale.
  // Limits are applied before the cast, so it cannot overflow.
  double v;
  switch (type) {
    case SHADER_SCALE_SOURCE: v = (double)prev * scale; break;
    case SHADER_SCALE_VIEWPORT: v = (double)viewport * scale; break;
    case SHADER_SCALE_ABSOLUTE: v = scale; break;
    default: v = last ? (double)viewport : (double)prev * scale; break;
  }
  if (!(v >= 1.0)) return 1;  // also NaN
  if (v > max_size) return max_size;
  return (int)v;
}

void shader_pass_size(const ShaderPreset *p, int i, int in_w, int in_h, int vw, int vh, int *w, int *h) {
  const ShaderPass &s = p->pass[i];
  bool last = i == p->pass_count;
  // The cap of 65535 matches the 16-bit width and height of a pass. It also serves while max_size
  // is still 0.
  int max_size = p->max_size > 0 && p->max_size < 65535 ? p->max_size : 65535;
  *w = pass_axis(s.scale_type_x, s.scale_x, in_w, vw, last, max_size);
  *h = pass_axis(s.scale_type_y, s.scale_y, in_h, vh, last, max_size);
}

uint64_t shader_preset_framebuffer_bytes(const ShaderPreset *p, int in_w, int in_h, int vw, int vh) {
  uint64_t total = 0;
  int w = in_w, h = in_h;
  // The last pass draws into the window; every one before it into a texture
  // of its own.
  for (int i = 1; i < p->pass_count; i++) {
    int pw = 0, ph = 0;
    shader_pass_size(p, i, w, h, vw, vh, &pw, &ph);
    const ShaderPass &s = p->pass[i];
    // The sRGB flag takes precedence, so a pass with both flags counts 4 bytes a texel.
    const uint64_t texel = s.float_framebuffer && !s.srgb_framebuffer ? 16 : 4;
    total += (uint64_t)pw * (uint64_t)ph * texel;
    // The size of this pass is the input of the next. For a 320 x 240 input and two passes, the
    // first with source scale 2, the total is 640 * 480 * 4 = 1228800 bytes; a one-pass preset
    // gives 0.
    w = pw;
    h = ph;
  }
  return total;
}

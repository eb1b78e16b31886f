// manifest.toml: a line-oriented subset of TOML with double-bracket section
// headers, read into one ModPackage and validated in a fixed order so that
// each fault has one message.
#include "core/file/file_io.h"
#include "mods/mod_manifest.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

// Reads a mod manifest line by line into a ModPackage and checks the result before reporting
// success. mod_parse_manifest strips each line, turns a double-bracket header into a new record
// and a current Section, and hands key and value pairs to Reader::apply, which writes them to the
// newest record of that section. After the last line, validate checks the records against each
// other and fills in some defaults. The small text parsers signal failure by returning false; a
// refused line or record ends the read with a message and leaves the package partly filled.
void mod_set_error(std::string *error, const std::string &message) {
  if (error && error != &message) *error = message;
}

// Length of the well-formed UTF-8 sequence at the start of `t` that is not
// a control character, or 0.
static size_t printable_utf8_length(std::string_view t) {
  // The view must not be empty, since b(0) reads the first byte unchecked; mod_printable_text
  // calls this only while text remains.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(0);
  if (c >= 0x20 && c < 0x7F) return 1;
  size_t n;
  uint32_t cp;
  // The lead byte fixes the length n and supplies the top bits of the code point. C0 and C1 are
  // left out because they could only encode values below 0x80, which fit in one byte.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;  // C0 controls, DEL, continuation bytes, overlong leads, F5-FF
  }
  if (t.size() < n) return 0;
  // Each continuation byte adds six bits: for E2 82 AC, cp starts as 2, becomes 0x82 and then
  // 0x20AC, the euro sign.
  for (size_t i = 1; i < n; i++) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  // Smallest code point that needs n bytes, indexed by n. E0 80 80 decodes to 0, below least[3] =
  // 0x800, so the overlong form is refused. The surrogate ED A0 80 (0xD800) and F4 90 80 80
  // (0x110000) fail the other two tests.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp >= 0x80 && cp <= 0x9F) return 0;  // C1 controls (0x9B is CSI)
  return n;
}

std::string mod_printable_text(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t n = printable_utf8_length(text);
    if (n > 0) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
      continue;
    }
    // One byte is escaped and the scan starts again at the next, so a valid character right after
    // a bad byte is still kept. A sequence cut off after E2 82 becomes the text \xe2\x82.
    const unsigned char c = static_cast<unsigned char>(text[0]);
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
    text.remove_prefix(1);
  }
  return out;
}

// Quotes are tracked so that a # inside a string survives: name = "a#b" # note keeps everything up
// to the second #. The space before that # stays, and the caller trims it.
std::string mod_toml_strip_comment(const std::string &line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    // The character after a backslash is skipped inside a string, so an escaped quote does not end
    // it. Outside a string a backslash has no special meaning.
    if (in_string && c == '\\') {
      i++;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (c == '#' && !in_string) {
      return line.substr(0, i);
    }
  }
  return line;
}

// The cast matters because std::isspace is undefined for negative values, which a plain char can
// hold for bytes above 0x7F.
static bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string mod_toml_trim(const std::string &text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) b++;
  while (e > b && is_space(text[e - 1])) e--;
  return text.substr(b, e - b);
}

// `out` is cleared before `value` is read, so the two must not be the same string. On failure
// `out` may hold the part decoded so far.
bool mod_toml_parse_string(const std::string &value, std::string &out) {
  out.clear();
  std::string v = mod_toml_trim(value);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  // The bound i + 1 < size stops before the closing quote, so the loop sees only the content
  // between the quotes.
  for (size_t i = 1; i + 1 < v.size(); i++) {
    char c = v[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= v.size()) return false;  // a lone backslash before the closing quote
    char n = v[++i];
    switch (n) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return false;
    }
  }
  return true;
}

bool mod_toml_parse_bool(const std::string &value, uint8_t &out) {
  std::string v = mod_toml_trim(value);
  if (v == "true") {
    out = 1;
    return true;
  }
  if (v == "false") {
    out = 0;
    return true;
  }
  return false;
}

// Decimal only: "0x10" stops at the x and is refused, because the whole trimmed text has to be
// consumed. `out` is written only on success.
bool mod_toml_parse_i64(const std::string &value, int64_t &out) {
  std::string v = mod_toml_trim(value);
  if (v.empty()) return false;
  // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  char *end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (errno == ERANGE || end != v.c_str() + v.size() || end == v.c_str()) return false;
  out = int64_t(n);
  return true;
}

bool mod_toml_parse_u32(const std::string &value, uint32_t &out) {
  std::string v = mod_toml_trim(value);
  // A number may also be written as a quoted string, which is unwrapped first, so "0x7E0000" with
  // quotes reads the same as without them.
  if (!v.empty() && v.front() == '"') {
    std::string inner;
    if (!mod_toml_parse_string(v, inner)) return false;
    v = mod_toml_trim(inner);
  }
  // The unsigned conversion would take "-1" as a wrapped maximum (and only
  // on platforms with a 32-bit long would that fit); a sign is never meant.
  if (v.empty() || v.front() == '\'' || v.front() == '-') return false;
  errno = 0;
  char *end = nullptr;
  // Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is octal 8 and 10 is ten. The
  // conversion is 64 bits wide, so a value above 0xFFFFFFFF is seen and refused instead of being
  // cut to 32 bits.
  unsigned long long n = std::strtoull(v.c_str(), &end, 0);
  if (errno == ERANGE || end != v.c_str() + v.size() || n > 0xFFFFFFFFull) return false;
  out = uint32_t(n);
  return true;
}

// Escapes just the five characters that mod_toml_parse_string has escapes for; other bytes are
// copied as they are. A new escape has to be added to both functions to keep the round trip.
std::string mod_toml_quote(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Splits at the first '='. In "1=2=3" the right side is "2=3", which the number parser refuses.
// `left` may already be written when `right` fails, so callers pass temporaries.
static bool parse_pair(const std::string &item, uint32_t &left, uint32_t &right) {
  size_t eq = item.find('=');
  if (eq == std::string::npos) return false;
  return mod_toml_parse_u32(item.substr(0, eq), left) && mod_toml_parse_u32(item.substr(eq + 1), right);
}

bool mod_parse_selector_wram(const std::string &content, uint32_t &address, uint8_t &value) {
  // Locals take the parsed pair so that `address` and `value` change only when both are in range:
  // "0x1FFFF=255" passes, while "0x20000=0" and "0=256" do not.
  uint32_t a, v;
  if (!parse_pair(content, a, v) || a >= 0x20000 || v > 255) return false;
  address = a;
  value = uint8_t(v);
  return true;
}

// Blank items are skipped, so "0x10=1,,0x20=2," gives two pokes and an empty string gives none and
// still succeeds. A ninth item is an error. On failure `out` keeps the items read before the bad
// one.
bool mod_parse_boot_pokes(const std::string &content, std::vector<ModBootPoke> &out) {
  out.clear();
  size_t start = 0;
  for (;;) {
    size_t comma = content.find(',', start);
    std::string item = mod_toml_trim(content.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) {
      uint32_t a, v;
      if (!parse_pair(item, a, v) || a > 0xFFFFFF || v > 255 || out.size() >= 8) return false;
      out.push_back({a, uint8_t(v)});
    }
    if (comma == std::string::npos) return true;
    // After a trailing comma, start equals content.size(); substr allows that position and returns
    // an empty item, which ends the loop cleanly.
    start = comma + 1;
  }
}

// An id has 1 to 96 characters from lower-case letters, digits, '-', '.' and '_', with no dot at
// either end. Capitals, spaces and slashes are refused, so an id can go into messages without
// escaping.
bool mod_valid_id(const std::string &text) {
  if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

// Upper-case digits are refused, so equal digests have equal text and can be compared as plain
// strings.
static bool valid_hex(const std::string &text, size_t len) {
  if (text.size() != len) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool mod_valid_sha256(const std::string &text) { return valid_hex(text, 64); }

// Tests a value in its text form against the option's type. `label` opens each error message, and
// for an integer the value must be reachable from min in whole steps.
bool ModOption::validate_value(const std::string &value, std::string *error) const {
  if (type == MOD_OPTION_BOOLEAN) {
    if (value == "true" || value == "false") return true;
    mod_set_error(error, label + " must be true or false");
    return false;
  }
  if (type == MOD_OPTION_CHOICE) {
    for (const ModOptionChoice &c : choices)
      if (c.value == value) return true;
    mod_set_error(error, label + " has an unknown choice");
    return false;
  }
  // With min = -10, max = 10 and step = 5, the value 0 lies 10 above min and passes, while 3 lies
  // 13 above and fails. Testing step > 0 first keeps the remainder from dividing by zero.
  int64_t v;
  // The distance from min is taken unsigned, so extreme bounds cannot overflow.
  if (mod_toml_parse_i64(value, v) && min <= v && v <= max && step > 0 &&
      (uint64_t(v) - uint64_t(min)) % uint64_t(step) == 0)
    return true;
  mod_set_error(error, label + " is outside its allowed range");
  return false;
}

// Blank lines are kept, so index + 1 is the line number shown in messages. "a\nb\n" gives two
// lines, not three, and a last line without a line feed still counts. A carriage return stays on
// its line until the caller trims it.
int mod_read_text_lines(const fs::path &path, std::vector<std::string> &lines) {
  lines.clear();
  std::string data;
  int r = file_read_regular(path.c_str(), MOD_TEXT_FILE_MAX_BYTES, &data, nullptr);
  if (r != 0) return r;
  size_t start = 0;
  while (start < data.size()) {
    size_t lf = data.find('\n', start);
    if (lf == std::string::npos) lf = data.size();
    lines.push_back(data.substr(start, lf - start));
    start = lf + 1;
  }
  return 0;
}

namespace {

// Decides which keys are accepted and which record receives them. Nothing sets it back to none, so
// package keys such as id and version must come before the first header.
enum class Section { none, target, feature, option, option_choice, plugin, resource, variant, patch };

// Parsing state for one manifest. It refers to the caller's package and does not own it, so the
// package must outlive the reader.
struct Reader {
  explicit Reader(ModPackage &p) : pkg(p) {}
  ModPackage &pkg;
  Section section = Section::none;
  // A plugin has no record of its own: its two values wait here until the section ends, because
  // its keys may come in either order and both are needed to file it.
  std::string plugin_feature, plugin_id;

  // Adds the waiting plugin id to the feature it names, then clears the pair. The feature must
  // already have been read, so a plugin naming a feature declared further down fails. A plugin
  // section that sets neither value is accepted and adds nothing.
  bool commit_plugin() {
    if (plugin_feature.empty() && plugin_id.empty()) return true;
    for (ModFeature &f : pkg.features) {
      if (f.id != plugin_feature) continue;
      if (!mod_valid_id(plugin_id)) return false;
      f.plugins.push_back(plugin_id);
      plugin_feature.clear();
      plugin_id.clear();
      return true;
    }
    return false;
  }

  bool apply(const std::string &key, const std::string &value);
};

bool set_string(const std::string &value, std::string &field) { return mod_toml_parse_string(value, field); }

bool set_bool(const std::string &value, bool &field) {
  uint8_t b;
  if (!mod_toml_parse_bool(value, b)) return false;
  field = b != 0;
  return true;
}

bool set_i64(const std::string &value, int64_t &field) { return mod_toml_parse_i64(value, field); }

using Setters = std::vector<std::pair<const char *, std::function<bool(const std::string &)>>>;

// An unknown key and a refused value both return false, so the caller reports them with the same
// message.
bool run(const Setters &table, const std::string &key, const std::string &value) {
  for (const auto &s : table)
    if (key == s.first) return s.second(value);
  return false;
}

// Each case writes through back(), which requires that the header branch appended the record
// before it set `section`. The lambdas hold references to locals and run within this call, so they
// must not be stored. A repeated key simply overwrites the earlier value.
bool Reader::apply(const std::string &key, const std::string &v) {
  auto str = [&v](std::string &f) { return set_string(v, f); };
  switch (section) {
    case Section::none: {
      ModPackage &p = pkg;
      // Receives values that are checked but not stored: resolver must be exactly "declarative",
      // and save_compatibility may be any well-formed string.
      std::string ignored;
      return run({{"format_version",
                   [&](const std::string &) {
                     // The version must be an unquoted 1. If the key is absent, validate checks
                     // whatever value the record started with.
                     int64_t n;
                     if (!set_i64(v, n) || n != 1) return false;
                     p.format_version = 1;
                     return true;
                   }},
                  {"id", [&](const std::string &) { return str(p.id); }},
                  {"version", [&](const std::string &) { return str(p.version); }},
                  {"name", [&](const std::string &) { return str(p.name); }},
                  {"author", [&](const std::string &) { return str(p.author); }},
                  {"description", [&](const std::string &) { return str(p.description); }},
                  {"license", [&](const std::string &) { return str(p.license); }},
                  {"resolver", [&](const std::string &) { return str(ignored) && ignored == "declarative"; }},
                  {"save_compatibility", [&](const std::string &) { return str(ignored); }}},
                 key, v);
    }
    case Section::target: {
      ModTarget &t = pkg.targets.back();
      return run({{"game_id", [&](const std::string &) { return str(t.game_id); }},
                  {"rom_sha256", [&](const std::string &) { return str(t.rom_sha256); }}},
                 key, v);
    }
    case Section::feature: {
      ModFeature &f = pkg.features.back();
      return run({{"id", [&](const std::string &) { return str(f.id); }},
                  {"name", [&](const std::string &) { return str(f.name); }},
                  {"description", [&](const std::string &) { return str(f.description); }},
                  {"group", [&](const std::string &) { return str(f.group); }},
                  {"default_enabled", [&](const std::string &) { return set_bool(v, f.default_enabled); }},
                  {"presentation_only", [&](const std::string &) { return set_bool(v, f.presentation_only); }}},
                 key, v);
    }
    case Section::option: {
      ModOption &o = pkg.options.back();
      return run({{"feature", [&](const std::string &) { return str(o.feature); }},
                  {"id", [&](const std::string &) { return str(o.id); }},
                  {"label", [&](const std::string &) { return str(o.label); }},
                  {"description", [&](const std::string &) { return str(o.description); }},
                  {"group", [&](const std::string &) { return str(o.group); }},
                  {"type",
                   [&](const std::string &) {
                     std::string t;
                     if (!str(t)) return false;
                     if (t == "boolean") o.type = MOD_OPTION_BOOLEAN;
                     else if (t == "choice") o.type = MOD_OPTION_CHOICE;
                     else if (t == "integer") o.type = MOD_OPTION_INTEGER;
                     else return false;
                     return true;
                   }},
                  {"default",
                   [&](const std::string &) {
                     // The three spellings are tried in turn and kept as text, the form
                     // validate_value expects. A bare 007 is stored as "7", but a quoted "007"
                     // stays "007". The type is not consulted, since its key may come later.
                     std::string s;
                     uint8_t b;
                     int64_t n;
                     if (mod_toml_parse_string(v, s)) o.default_value = s;
                     else if (mod_toml_parse_bool(v, b)) o.default_value = b ? "true" : "false";
                     else if (mod_toml_parse_i64(v, n)) o.default_value = std::to_string(n);
                     else return false;
                     return true;
                   }},
                  {"min", [&](const std::string &) { return set_i64(v, o.min); }},
                  {"max", [&](const std::string &) { return set_i64(v, o.max); }},
                  {"step", [&](const std::string &) { return set_i64(v, o.step); }}},
                 key, v);
    }
    case Section::option_choice: {
      ModOptionChoice &c = pkg.options.back().choices.back();
      return run({{"value", [&](const std::string &) { return str(c.value); }},
                  {"label", [&](const std::string &) { return str(c.label); }}},
                 key, v);
    }
    case Section::plugin:
      return run({{"feature", [&](const std::string &) { return str(plugin_feature); }},
                  {"id", [&](const std::string &) { return str(plugin_id); }}},
                 key, v);
    case Section::resource: {
      ModResource &r = pkg.resources.back();
      return run({{"feature", [&](const std::string &) { return str(r.feature); }},
                  {"id", [&](const std::string &) { return str(r.id); }},
                  {"label", [&](const std::string &) { return str(r.label); }},
                  {"description", [&](const std::string &) { return str(r.description); }},
                  {"format", [&](const std::string &) { return str(r.format); }},
                  {"identity", [&](const std::string &) { return str(r.identity); }},
                  {"normalized_sha1", [&](const std::string &) { return str(r.normalized_sha1); }},
                  {"sha256", [&](const std::string &) { return str(r.sha256); }},
                  {"normalized_sha256", [&](const std::string &) { return str(r.normalized_sha256); }},
                  {"shared_key", [&](const std::string &) { return str(r.shared_key); }},
                  {"file_patterns", [&](const std::string &) { return str(r.file_patterns); }},
                  {"file_description", [&](const std::string &) { return str(r.file_description); }},
                  {"size",
                   [&](const std::string &) {
                     int64_t n;
                     if (!set_i64(v, n) || n <= 0) return false;
                     r.size = n;
                     return true;
                   }},
                  {"required", [&](const std::string &) { return set_bool(v, r.required); }}},
                 key, v);
    }
    case Section::variant: {
      ModVariant &x = pkg.variants.back();
      return run({{"feature", [&](const std::string &) { return str(x.feature); }},
                  {"id", [&](const std::string &) { return str(x.id); }},
                  {"display_name", [&](const std::string &) { return str(x.display_name); }},
                  {"module", [&](const std::string &) { return str(x.module); }},
                  {"save_namespace", [&](const std::string &) { return str(x.save_namespace); }},
                  {"selector_group", [&](const std::string &) { return str(x.selector_group); }},
                  {"source_rom", [&](const std::string &) { return str(x.source_rom); }},
                  {"patch", [&](const std::string &) { return str(x.patch); }},
                  {"selector_order", [&](const std::string &) { return set_i64(v, x.selector_order); }},
                  {"selector_wram",
                   [&](const std::string &) {
                     std::string s;
                     if (!str(s) || !mod_parse_selector_wram(s, x.selector_wram_address, x.selector_wram_value))
                       return false;
                     // The flag records that a selector was given, as address 0 with value 0 is
                     // itself a valid selector.
                     x.selector_wram_set = true;
                     return true;
                   }},
                  {"boot_pokes",
                   [&](const std::string &) {
                     std::string s;
                     // Parsing goes into a local list, so the variant's pokes are replaced only
                     // once the whole string has been accepted.
                     std::vector<ModBootPoke> pokes;
                     if (!str(s) || !mod_parse_boot_pokes(s, pokes)) return false;
                     x.boot_pokes = pokes;
                     return true;
                   }},
                  {"boot_entry",
                   [&](const std::string &) {
                     uint32_t n;
                     // Accepts addresses up to 0xFFFFFF, that is 24 bits, in decimal or with a 0x
                     // prefix, quoted or not.
                     if (!mod_toml_parse_u32(v, n) || n >= 0x1000000) return false;
                     x.boot_entry = n;
                     return true;
                   }}},
                 key, v);
    }
    case Section::patch: {
      ModPatch &p = pkg.patches.back();
      return run({{"feature", [&](const std::string &) { return str(p.feature); }},
                  {"id", [&](const std::string &) { return str(p.id); }},
                  {"file", [&](const std::string &) { return str(p.file); }},
                  {"target_sha256", [&](const std::string &) { return str(p.target_sha256); }}},
                 key, v);
    }
  }
  return false;
}

// Duplicate and reference checks go through ordered sets: a hostile manifest
// of a megabyte holds tens of thousands of records, and pairwise scans over
// them would take seconds.
using Pair = std::pair<std::string, std::string>;

// The order matters: feature ids are collected first because later records must name one, and
// resources and patches come before the variants that refer to them. It also changes the package
// by filling in defaults, so it has to run before the record is used.
bool validate(ModPackage &p, std::string *error) {
  std::set<std::string> features;
  auto declared = [&features](const std::string &feature) { return features.count(feature) != 0; };
  if (p.format_version != 1 || !mod_valid_id(p.id) || p.version.empty() || p.name.empty() || p.targets.empty() ||
      p.features.empty()) {
    mod_set_error(error, "manifest is missing required package fields");
    return false;
  }
  for (const ModTarget &t : p.targets) {
    if (t.game_id.empty() || !mod_valid_sha256(t.rom_sha256)) {
      mod_set_error(error, "manifest has an invalid target");
      return false;
    }
  }
  for (const ModFeature &f : p.features) {
    if (!mod_valid_id(f.id) || f.name.empty() || !features.insert(f.id).second) {
      mod_set_error(error, "manifest has an invalid or duplicate feature");
      return false;
    }
  }
  // Option ids need to be unique only within their feature, so the key is the pair. Resources and
  // patches follow the same rule.
  std::set<Pair> seen;
  for (const ModOption &o : p.options) {
    // Stays empty when one of the earlier tests fails, because || stops before validate_value.
    // Only a bad default fills it, and then its more exact text replaces the general message.
    std::string message;
    if (!declared(o.feature) || !mod_valid_id(o.id) || o.label.empty() || !seen.insert({o.feature, o.id}).second ||
        !o.validate_value(o.default_value, &message)) {
      mod_set_error(error, message.empty() ? "manifest has an invalid option" : message);
      return false;
    }
    if (o.type == MOD_OPTION_CHOICE && (o.choices.empty() || mod_choices_invalid(o.choices))) {
      mod_set_error(error, "choice option has no valid choices");
      return false;
    }
  }
  std::set<Pair> resources;
  for (ModResource &r : p.resources) {
    if ((!r.shared_key.empty() && !mod_valid_id(r.shared_key)) ||
        (!r.normalized_sha256.empty() && !mod_valid_sha256(r.normalized_sha256))) {
      mod_set_error(error, "manifest has an invalid shared resource key or sha256");
      return false;
    }
    if (!declared(r.feature) || !mod_valid_id(r.id) || r.label.empty() || !resources.insert({r.feature, r.id}).second) {
      mod_set_error(error, "manifest has an invalid resource");
      return false;
    }
    if (!r.normalized_sha1.empty() && !valid_hex(r.normalized_sha1, 40)) {
      mod_set_error(error, "manifest has an invalid resource sha1");
      return false;
    }
    if (!r.sha256.empty() && !mod_valid_sha256(r.sha256)) {
      mod_set_error(error, "manifest has an invalid resource sha256");
      return false;
    }
    // The specific defaults must come before the general ones below, which would otherwise fill
    // the empty fields with "*" first. Text given in the manifest is kept in both cases.
    if (r.format == "n64") {
      if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
      if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
    }
    if (!r.is_directory()) {
      if (r.file_patterns.empty()) r.file_patterns = "*";
      if (r.file_description.empty()) r.file_description = "Owner resource";
    }
  }
  std::set<Pair> patches;
  for (const ModPatch &x : p.patches) {
    // The file must be a relative path. ".." is refused anywhere, even inside a name such as
    // "a..b", and a colon rules out drive letters. empty() is tested first because front() needs
    // at least one character.
    if (x.file.empty() || x.file.find("..") != std::string::npos || x.file.front() == '/' || x.file.front() == '\\' ||
        x.file.find(':') != std::string::npos || !declared(x.feature) || !mod_valid_id(x.id) ||
        !patches.insert({x.feature, x.id}).second) {
      mod_set_error(error, "manifest has an invalid patch");
      return false;
    }
    if (!x.target_sha256.empty() && !mod_valid_sha256(x.target_sha256)) {
      mod_set_error(error, "manifest has an invalid patch target_sha256");
      return false;
    }
  }
  // Variant ids are unique across the whole package, not just within a feature as the pairs above
  // are.
  std::set<std::string> variants;
  for (ModVariant &x : p.variants) {
    if (!declared(x.feature) || !mod_valid_id(x.id) || x.module.empty() || !variants.insert(x.id).second) {
      mod_set_error(error, "manifest has an invalid or duplicate variant");
      return false;
    }
    // The id stands in for a missing display name or save namespace, so neither field is empty
    // after validation.
    if (x.display_name.empty()) x.display_name = x.id;
    if (x.save_namespace.empty()) x.save_namespace = x.id;
    // The lookup uses the variant's own feature, so a resource with the right id under another
    // feature does not match.
    if (!x.source_rom.empty() && !resources.count({x.feature, x.source_rom})) {
      mod_set_error(error, "variant '" + x.id + "' names a source_rom that is not an external_rom of its feature");
      return false;
    }
    if (!x.patch.empty() && !patches.count({x.feature, x.patch})) {
      mod_set_error(error, "variant '" + x.id + "' names a patch that is not declared by its feature");
      return false;
    }
  }
  return true;
}

}  // namespace

// `out` is filled while reading, so after a false return it may hold records that were never
// validated and should be discarded.
bool mod_parse_manifest(const fs::path &path, ModPackage &out, std::string *error) {
  std::vector<std::string> lines;
  switch (mod_read_text_lines(path, lines)) {
    case 0: break;
    case 2: mod_set_error(error, "manifest is too large: " + mod_printable_text(path.string())); return false;
    case 3: mod_set_error(error, "cannot read manifest: " + mod_printable_text(path.string())); return false;
    default: mod_set_error(error, "cannot open manifest: " + mod_printable_text(path.string())); return false;
  }
  Reader r{out};
  for (size_t n = 0; n < lines.size(); n++) {
    // The comment goes first and the trim second, so a line holding only a comment becomes empty
    // and is skipped.
    std::string line = mod_toml_trim(mod_toml_strip_comment(lines[n]));
    if (line.empty()) continue;
    std::string number = std::to_string(n + 1);
    if (line.size() >= 4 && line.compare(0, 2, "[[") == 0 && line.compare(line.size() - 2, 2, "]]") == 0) {
      // "[[ target ]]" has 12 characters; the 8 between the brackets are trimmed to "target". A
      // single-bracket header does not get here and fails below for want of an '='.
      std::string name = mod_toml_trim(line.substr(2, line.size() - 4));
      // The finished plugin must be filed before the section changes, since another plugin header
      // would clear its values.
      if (r.section == Section::plugin && !r.commit_plugin()) {
        mod_set_error(error, "plugin has an invalid feature or id");
        return false;
      }
      if (name == "target") {
        out.targets.emplace_back();
        r.section = Section::target;
      } else if (name == "feature") {
        out.features.emplace_back();
        r.section = Section::feature;
      } else if (name == "option") {
        out.options.emplace_back();
        r.section = Section::option;
      } else if (name == "option.choice") {
        if (out.options.empty()) {
          mod_set_error(error, "option.choice appears before option");
          return false;
        }
        // A choice joins the latest option, even if other sections lie between them. Keys after
        // this header belong to the choice, so an option's own keys must come before its first
        // choice.
        out.options.back().choices.emplace_back();
        r.section = Section::option_choice;
      } else if (name == "plugin") {
        r.plugin_feature.clear();
        r.plugin_id.clear();
        r.section = Section::plugin;
      } else if (name == "resource" || name == "external_rom") {
        out.resources.emplace_back();
        r.section = Section::resource;
      } else if (name == "variant") {
        out.variants.emplace_back();
        r.section = Section::variant;
      } else if (name == "patch") {
        out.patches.emplace_back();
        r.section = Section::patch;
      } else {
        mod_set_error(error, "unsupported manifest section [[" + mod_printable_text(name) + "]]");
        return false;
      }
      continue;
    }
    // Only the first '=' separates key and value, which lets a value such as "0x10=1" contain
    // another.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      mod_set_error(error, "invalid manifest line " + number);
      return false;
    }
    std::string key = mod_toml_trim(line.substr(0, eq));
    std::string value = mod_toml_trim(line.substr(eq + 1));
    if (!r.apply(key, value)) {
      mod_set_error(error, "invalid or unsupported manifest field '" + mod_printable_text(key) + "' on line " + number);
      return false;
    }
  }
  // No header follows the last section, so a plugin at the end of the file is filed here.
  if (r.section == Section::plugin && !r.commit_plugin()) {
    mod_set_error(error, "plugin has an invalid feature or id");
    return false;
  }
  if (!validate(out, error)) return false;
  // The notice comes after validate, so the id it prints has already passed mod_valid_id.
  if (!out.patches.empty())
    std::fprintf(stderr,
                 "tolvane: package '%s': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
                 "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n",
                 out.id.c_str());
  return true;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flagvine/parse.h"

#include "common/holders.h"
#include "flagvine/database.h"
#include "flagvine/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// C isspace in the C locale: space, tab, line feed, vertical tab, form feed, carriage return.
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_module_separator(char c) {
  return c == ',' || is_space(c);
}
bool is_operator_char(char c) {
  return c == '<' || c == '=' || c == '>' || c == '!';
}
constexpr std::array<bool, 256> tag_chars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; c++)
    table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.';
  return table;
}();
bool is_tag_char(char c) {
  return tag_chars[static_cast<unsigned char>(c)];
}

// In line: every line, value and flag is trimmed.
[[gnu::always_inline]] inline std::string_view trim_view(std::string_view text) {
  const char *begin = text.data();
  const char *end = begin + text.size();
  while (begin < end && is_space(*begin))
    begin++;
  while (end > begin && is_space(end[-1]))
    end--;
  return {begin, static_cast<size_t>(end - begin)};
}

// The most a value may expand to: far beyond any real flag line, and a descriptor whose
// variables double line by line stops here instead of taking all memory.
constexpr size_t max_expanded_size = 16 * 1024 * 1024;

// In strict mode every descriptor error ends the run; otherwise the caller drops the line.
void fail_if_strict(const ParseOptions &options) {
  if (options.parse_strict)
    throw FatalDescriptorError();
}

// The run's expansion buffer as a place to write an expansion to, like a package's text.
struct StringSink {
  std::string &out;
  void append(const char *text, size_t size) { out.append(text, size); }
  void append(std::string_view text) { out.append(text); }
  void append(char c) { out += c; }
  size_t written() const { return out.size(); }
};

// Writes the value with surrounding whitespace removed and variables expanded to `out` (a
// StringSink, or a TextArena between begin() and finish()); false (after the error) when it
// would grow beyond the size limit. `name` is the variable or field being read.
template <typename Sink>
bool expand_value(PackageRecord *package, std::string_view text, const char *path,
                  std::string_view name, const ParseOptions &options, Sink &out) {
  const std::string_view s = trim_view(text);
  const char *p = s.data();
  const char *const end = p + s.size();
  const char *literal = p; // the start of the text not written yet
  while (p < end) {
    p = static_cast<const char *>(memchr(p, '$', static_cast<size_t>(end - p)));
    if (p == nullptr) {
      p = end;
      break;
    }
    out.append(literal, static_cast<size_t>(p - literal));
    if (p + 1 < end && p[1] == '$') {
      out.append('$');
      p += 2;
    } else if (p + 1 < end && p[1] == '{') {
      const char *close =
          static_cast<const char *>(memchr(p + 2, '}', static_cast<size_t>(end - (p + 2))));
      if (close == nullptr)
        close = end;
      const std::string_view var(p + 2, static_cast<size_t>(close - (p + 2)));
      const std::optional<std::string_view> value = package_var_view(package, var);
      if (!value) {
        verbose_error("Variable '%s' not defined in '%s'\n", std::string(var).c_str(), path);
        fail_if_strict(options);
      } else if (out.written() + value->size() > max_expanded_size) {
        verbose_error("Value of '%s' in '%s' expands to more than %zu bytes\n",
                      std::string(name).c_str(), path, max_expanded_size);
        fail_if_strict(options);
        return false;
      } else {
        out.append(*value);
      }
      // A name without its closing brace takes the rest of the value.
      p = close == end ? end : close + 1;
    } else {
      out.append('$');
      p++;
    }
    literal = p;
  }
  out.append(literal, static_cast<size_t>(end - literal));
  return true;
}

// Text-mode reading: a CR LF pair arrives as a single LF. Data without a CR is used as it is.
std::string_view text_mode(std::string_view data, std::string &out) {
  if (data.find('\r') == std::string_view::npos)
    return data;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); i++) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
      continue;
    out += data[i];
  }
  return out;
}

class LineReader {
public:
  explicit LineReader(std::string_view data)
      : data_(data), next_hash_(find_from('#')), next_backslash_(find_from('\\')) {}
  bool at_end() const { return pos_ >= data_.size(); }
  int get() { return at_end() ? EOF : static_cast<unsigned char>(data_[pos_++]); }
  int peek() const { return at_end() ? EOF : static_cast<unsigned char>(data_[pos_]); }
  // Appends the run of ordinary characters up to the next one the line reader must look at.
  void take_plain(std::string &line) {
    // Comments and backslashes are rare: the next of each is found once and kept until the
    // reader passes it, so a file without them is searched for them once, not once per line.
    if (next_hash_ < pos_)
      next_hash_ = find_from('#');
    if (next_backslash_ < pos_)
      next_backslash_ = find_from('\\');
    size_t end = std::min(next_hash_, next_backslash_);
    if (const void *hit = memchr(data_.data() + pos_, '\n', end - pos_))
      end = static_cast<size_t>(static_cast<const char *>(hit) - data_.data());
    line.append(data_.data() + pos_, end - pos_);
    pos_ = end;
  }
  // A line without a comment mark or a backslash, as a view of the data, with its line feed
  // (and a carriage return right after it) consumed; false, consuming nothing, for any other.
  bool take_whole_line(std::string_view &line) {
    if (next_hash_ < pos_)
      next_hash_ = find_from('#');
    if (next_backslash_ < pos_)
      next_backslash_ = find_from('\\');
    const size_t stop = std::min(next_hash_, next_backslash_);
    size_t end = data_.size(); // the last line, when it has no line feed
    if (const void *hit = memchr(data_.data() + pos_, '\n', stop - pos_))
      end = static_cast<size_t>(static_cast<const char *>(hit) - data_.data());
    else if (stop != data_.size())
      return false;
    line = data_.substr(pos_, end - pos_);
    pos_ = end;
    if (!at_end()) {
      pos_++;
      if (peek() == '\r')
        pos_++;
    }
    return true;
  }
  // Skips a comment up to its line feed (left unread) or the end.
  void skip_comment() {
    const size_t next = data_.find('\n', pos_);
    pos_ = next == std::string_view::npos ? data_.size() : next;
  }

private:
  size_t find_from(char stop) const {
    const size_t at = data_.find(stop, pos_);
    return at == std::string_view::npos ? data_.size() : at;
  }
  std::string_view data_;
  size_t pos_ = 0;
  size_t next_hash_;
  size_t next_backslash_;
};

// One logical line: comments dropped, backslash-newline joined. False at the end of the file.
bool read_one_line(LineReader &in, std::string &line) {
  line.clear();
  if (in.at_end())
    return false;
  for (;;) {
    in.take_plain(line);
    const int c = in.get();
    switch (c) {
    case EOF:
      return true;
    case '\n':
      if (in.peek() == '\r')
        in.get();
      return true;
    case '#':
      in.skip_comment();
      if (in.get() == '\n' && in.peek() == '\r')
        in.get();
      return true;
    case '\\': {
      const int e = in.get();
      if (e == EOF) {
        line += '\\';
        return true;
      }
      if (e == '#') {
        line += '#';
      } else if (e == '\n') {
        if (in.peek() == '\r')
          in.get();
      } else if (e == '\r') {
        if (in.peek() == '\n')
          in.get();
      } else {
        line += '\\';
        line += static_cast<char>(e);
      }
      break;
    }
    }
  }
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view skip_leading_space(std::string_view s, size_t from) {
  while (from < s.size() && is_space(s[from]))
    from++;
  return s.substr(from);
}

// The bytes the shell takes as they are; strdup_escape_shell puts a backslash before any other.
constexpr std::array<bool, 256> shell_plain = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; c++)
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  for (const char *c = "$()+,-./:=@^_~"; *c != 0; c++)
    table[static_cast<unsigned char>(*c)] = true;
  return table;
}();

// Appends the text with the shell's special bytes escaped (strdup_escape_shell).
void append_escaped(std::string &out, std::string_view text) {
  // Runs of plain bytes go in whole: most flags have nothing to escape.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (shell_plain[static_cast<unsigned char>(text[i])])
      continue;
    out.append(text.substr(start, i - start));
    out += '\\';
    start = i;
  }
  out.append(text.substr(start));
}

// Two parts and an escaped third in one string of the package's text, written in place.
std::string_view joined(TextArena &text, std::string_view head, std::string_view escaped,
                        std::string_view tail = {}) {
  // Escaping at most doubles the third part.
  char *out = text.claim(head.size() + 2 * escaped.size() + tail.size());
  out = std::copy(head.begin(), head.end(), out);
  for (const char c : escaped) {
    if (!shell_plain[static_cast<unsigned char>(c)])
      *out++ = '\\';
    *out++ = c;
  }
  out = std::copy(tail.begin(), tail.end(), out);
  return text.commit(out);
}

bool is_shell_plain(std::string_view text) {
  for (const char c : text)
    if (!shell_plain[static_cast<unsigned char>(c)])
      return false;
  return true;
}

// Where the words of a flag line lie: in the shell parser's copies, in the package's text, or
// in the text with no byte that a printed flag escapes.
enum WordsPlace : unsigned char { WORDS_ELSEWHERE, WORDS_IN_TEXT, WORDS_IN_TEXT_PLAIN };

// A flag's text: `head` and `body` escaped, then `tail`. Most flags read exactly as their
// argument, which, when it lies in the package's text, is used where it is: the byte after
// it, a separator no longer needed, becomes its NUL.
std::string_view flag_text(TextArena &text, WordsPlace in_text, std::string_view arg,
                           std::string_view head, std::string_view body,
                           std::string_view tail = {}) {
  if (in_text != WORDS_ELSEWHERE && tail.empty() && body.data() == arg.data() + head.size() &&
      head.size() + body.size() == arg.size() && arg.starts_with(head) &&
      (in_text == WORDS_IN_TEXT_PLAIN || is_shell_plain(body))) {
    const_cast<char *>(arg.data())[arg.size()] = '\0';
    return arg;
  }
  return joined(text, head, body, tail);
}

} // namespace

bool split_plain_words(std::string_view value, std::vector<std::string_view> &words,
                       bool *escaped) {
  // 1: a word separator; 2: quoting, an escape or a comment, which need the shell parser;
  // 4: any other byte a printed flag escapes.
  static constexpr std::array<unsigned char, 256> kind = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; c++)
      table[c] = shell_plain[c] ? 0 : 4;
    table[' '] = table['\t'] = table['\n'] = 1;
    table['\''] = table['"'] = table['\\'] = table['#'] = 2;
    return table;
  }();
  words.clear();
  bool any_escaped = false;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); i++) {
    const unsigned char k = kind[static_cast<unsigned char>(value[i])];
    if (k == 0)
      continue;
    if (k == 4) {
      any_escaped = true;
      continue;
    }
    if (k == 2) {
      words.clear();
      return false;
    }
    if (i > start)
      words.push_back(value.substr(start, i - start));
    start = i + 1;
  }
  if (value.size() > start)
    words.push_back(value.substr(start));
  if (escaped != nullptr)
    *escaped = any_escaped;
  return !words.empty();
}

namespace {

using Words = std::vector<std::string_view>;

// Splits a flag line (followed by a NUL) shell-style; an empty value has no arguments at all.
// The words point into the value (`in_value` tells how) or into `storage`.
bool split_arguments(std::string_view value, const char *field, Words &argv, GStrvPtr &storage,
                     const ParseOptions &options, WordsPlace &in_value) {
  argv.clear();
  in_value = WORDS_IN_TEXT;
  if (value.empty())
    return true;
  // Flag lines are nearly always plain words; the shell parser is for quoting and comments.
  bool escaped = false;
  if (split_plain_words(value, argv, &escaped)) {
    in_value = escaped ? WORDS_IN_TEXT : WORDS_IN_TEXT_PLAIN;
    return true;
  }
  in_value = WORDS_ELSEWHERE;
  gchar **words = nullptr;
  GError *raw = nullptr;
  if (!g_shell_parse_argv(value.data(), nullptr, &words, &raw)) {
    GErrorPtr error(raw);
    verbose_error("Couldn't parse %s field into an argument vector: %s\n", field,
                  error && error->message ? error->message : "unknown");
    fail_if_strict(options);
    return false;
  }
  storage.reset(words);
  for (gchar **w = words; *w != nullptr; w++)
    argv.emplace_back(*w);
  return true;
}

// `in_text`: the words lie in the package's text (see flag_text).
void do_parse_libs(PackageRecord *pkg, const Words &argv, WordsPlace in_text,
                   const ParseOptions &options) {
  TextArena &text = pkg->text;
  pkg->libs.reserve(text, pkg->libs.size() + argv.size());
  for (size_t i = 0; i < argv.size(); i++) {
    const std::string_view arg = trim_view(argv[i]);
    // Whitespace that quoting kept after -l or -L belongs to neither the option nor the name.
    if (starts_with(arg, "-l") && !starts_with(arg, "-lib:")) {
      const std::string_view lib = skip_leading_space(arg, 2);
      pkg->libs.push_back(text, {LIBS_l, options.msvc_syntax
                                             ? flag_text(text, in_text, arg, "", lib, ".lib")
                                             : flag_text(text, in_text, arg, "-l", lib)});
    } else if (starts_with(arg, "-L")) {
      const std::string_view dir = skip_leading_space(arg, 2);
      pkg->libs.push_back(text, {LIBS_L, flag_text(text, in_text, arg,
                                                   options.msvc_syntax ? "/libpath:" : "-L", dir)});
    } else if ((arg == "-framework" || arg == "-Wl,-framework") && i + 1 < argv.size()) {
      pkg->libs.push_back(
          text, {LIBS_OTHER, joined(text, std::string(arg) + " ", trim_view(argv[i + 1]))});
      i++;
    } else if (!arg.empty()) {
      pkg->libs.push_back(text, {LIBS_OTHER, flag_text(text, in_text, arg, "", arg)});
    }
  }
}

void do_parse_cflags(PackageRecord *pkg, const Words &argv, WordsPlace in_text) {
  TextArena &text = pkg->text;
  pkg->cflags.reserve(text, argv.size());
  for (size_t i = 0; i < argv.size(); i++) {
    const std::string_view arg = trim_view(argv[i]);
    if (starts_with(arg, "-I")) {
      pkg->cflags.push_back(
          text, {CFLAGS_I, flag_text(text, in_text, arg, "-I", skip_leading_space(arg, 2))});
    } else if ((arg == "-idirafter" || arg == "-isystem") && i + 1 < argv.size()) {
      pkg->cflags.push_back(
          text, {CFLAGS_I, joined(text, std::string(arg) + " ", trim_view(argv[i + 1]))});
      i++;
    } else if (!arg.empty()) {
      pkg->cflags.push_back(text, {CFLAGS_OTHER, flag_text(text, in_text, arg, "", arg)});
    }
  }
}

// The expansion of the field or variable being read. Values are copied out of it, so one
// buffer serves the whole run.
std::string &expansion_buffer() {
  static std::string &buffer = *new std::string;
  return buffer;
}

void parse_variable_line(PackageRecord *pkg, std::string_view tag, std::string_view value,
                         const char *path, const ParseOptions &options) {
  std::string rewritten;
  if (options.define_prefix) {
    if (tag == options.prefix_variable) {
      const std::string dir = path_dirname_any(path);
      if (g_ascii_strcasecmp(path_basename_any(dir).c_str(), "flagvine") == 0) {
        // The descriptor lives in <prefix>/lib/flagvine: the prefix is two levels up.
        pkg->orig_prefix = std::string(value);
        std::string base = path_dirname_any(path_dirname_any(dir));
        for (char &c : base)
          if (c == '\\')
            c = '/';
        const std::string prefix = strdup_escape_shell(base);
        debug_spew(" Variable declaration, '%s' overridden with '%s'\n", std::string(tag).c_str(),
                   prefix.c_str());
        pkg->vars.set(tag, prefix);
        return;
      }
    }
    if (pkg->orig_prefix && !pkg->orig_prefix->empty()) {
      const std::string &orig = *pkg->orig_prefix;
      if (value.compare(0, orig.size(), orig) == 0 && value.size() > orig.size() &&
          is_dir_separator_any(value[orig.size()])) {
        const std::string_view *current = pkg->vars.find(options.prefix_variable);
        rewritten = current != nullptr ? *current : std::string_view();
        rewritten.append(value.substr(orig.size()));
        value = rewritten;
      }
    }
  }
  if (pkg->vars.find(tag) != nullptr) {
    verbose_error("Duplicate definition of variable '%s' in '%s'\n", std::string(tag).c_str(),
                  path);
    fail_if_strict(options);
    return;
  }
  // Expanded straight into the package's text, where the value stays.
  pkg->text.begin();
  if (!expand_value(pkg, value, path, tag, options, pkg->text))
    return;
  const std::string_view expanded = pkg->text.finish();
  pkg->vars.add_kept(tag, expanded);
  debug_spew(" Variable declaration, '%s' has value '%s'\n", std::string(tag).c_str(),
             expanded.data());
}

// The keyword fields take the value as the rest of the line: the expansion trims it.

// Stores a single-valued field once; a second line is a duplicate.
void parse_string_field(PackageRecord *pkg, std::optional<std::string_view> &field,
                        const char *label, std::string_view value, const char *path,
                        const ParseOptions &options) {
  if (field) {
    verbose_error("%s field occurs twice in '%s'\n", label, path);
    fail_if_strict(options);
    return;
  }
  pkg->text.begin();
  if (expand_value(pkg, value, path, label, options, pkg->text))
    field = pkg->text.finish();
}

void parse_module_field(PackageRecord *pkg, ArenaList<VersionRequirement> &entries,
                        const char *label, std::string_view value, const char *path,
                        const ParseOptions &options) {
  if (!entries.empty()) {
    verbose_error("%s field occurs twice in '%s'\n", label, path);
    fail_if_strict(options);
    return;
  }
  std::string &expanded = expansion_buffer();
  if (trim_and_sub(pkg, value, path, label, options, expanded))
    entries = parse_module_list(pkg->text, expanded.c_str(), path, options);
}

void parse_libs_field(PackageRecord *pkg, int &count, const char *label, std::string_view value,
                      const char *path, const ParseOptions &options) {
  if (count > 0) {
    verbose_error("%s field occurs twice in '%s'\n", label, path);
    fail_if_strict(options);
    return;
  }
  // Kept between lines: the words of one line are used before the next is split.
  static Words &argv = *new Words;
  GStrvPtr storage;
  WordsPlace in_text = WORDS_ELSEWHERE;
  pkg->text.begin();
  if (!expand_value(pkg, value, path, label, options, pkg->text) ||
      !split_arguments(pkg->text.finish(), label, argv, storage, options, in_text))
    return;
  do_parse_libs(pkg, argv, in_text, options);
  count++;
}

void parse_cflags_field(PackageRecord *pkg, std::string_view value, const char *path,
                        const ParseOptions &options) {
  if (!pkg->cflags.empty()) {
    verbose_error("Cflags field occurs twice in '%s'\n", path);
    fail_if_strict(options);
    return;
  }
  static Words &argv = *new Words;
  GStrvPtr storage;
  WordsPlace in_text = WORDS_ELSEWHERE;
  pkg->text.begin();
  if (!expand_value(pkg, value, path, "Cflags", options, pkg->text) ||
      !split_arguments(pkg->text.finish(), "Cflags", argv, storage, options, in_text))
    return;
  do_parse_cflags(pkg, argv, in_text);
}

void parse_line(PackageRecord *pkg, std::string_view untrimmed, const char *path,
                const ParseOptions &options) {
  debug_spew("  line>%.*s\n", static_cast<int>(untrimmed.size()), untrimmed.data());
  const std::string_view str = trim_view(untrimmed);
  if (str.empty())
    return;
  const char *p = str.data();
  const char *const end = p + str.size();
  while (p < end && is_tag_char(*p))
    p++;
  const std::string_view tag(str.data(), static_cast<size_t>(p - str.data()));
  while (p < end && is_space(*p))
    p++;
  if (p == end || (*p != ':' && *p != '='))
    return;
  const bool keyword = *p == ':';
  p++;
  while (p < end && is_space(*p))
    p++;
  const std::string_view value(p, static_cast<size_t>(end - p));

  if (!keyword) {
    parse_variable_line(pkg, tag, value, path, options);
    return;
  }
  using namespace std::string_view_literals;
  if (tag == "Name"sv) {
    parse_string_field(pkg, pkg->name, "Name", value, path, options);
  } else if (tag == "Description"sv) {
    parse_string_field(pkg, pkg->description, "Description", value, path, options);
  } else if (tag == "Version"sv) {
    parse_string_field(pkg, pkg->version, "Version", value, path, options);
  } else if (tag == "URL"sv) {
    parse_string_field(pkg, pkg->url, "URL", value, path, options);
  } else if (tag == "Requires"sv) {
    if (!options.ignore_requires)
      parse_module_field(pkg, pkg->requires_entries, "Requires", value, path, options);
  } else if (tag == "Requires.private"sv) {
    if (!options.ignore_requires_private)
      parse_module_field(pkg, pkg->requires_private_entries, "Requires.private", value, path,
                         options);
  } else if (tag == "Conflicts"sv) {
    parse_module_field(pkg, pkg->conflicts, "Conflicts", value, path, options);
  } else if (tag == "Libs"sv) {
    parse_libs_field(pkg, pkg->libs_num, "Libs", value, path, options);
  } else if (tag == "Libs.private"sv && !options.ignore_private_libs) {
    parse_libs_field(pkg, pkg->libs_private_num, "Libs.private", value, path, options);
  } else if (tag == "Cflags"sv || tag == "CFlags"sv) {
    parse_cflags_field(pkg, value, path, options);
  } else {
    debug_spew("Unknown keyword '%s' in '%s'\n", std::string(tag).c_str(), path);
  }
}

} // namespace

std::string trim_string(std::string_view text) {
  return std::string(trim_view(text));
}

std::string strdup_escape_shell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string escape_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), ' ')));
  for (size_t space = text.find(' '); space != std::string_view::npos; space = text.find(' ')) {
    out.append(text.substr(0, space)).append("\\ ");
    text.remove_prefix(space + 1);
  }
  out.append(text);
  return out;
}

bool trim_and_sub(PackageRecord *package, std::string_view text, const char *path,
                  std::string_view name, const ParseOptions &options, std::string &out) {
  out.clear();
  StringSink sink{out};
  return expand_value(package, text, path, name, options, sink);
}

std::optional<std::string> parse_package_variable(PackageRecord *package, const char *name) {
  std::optional<std::string> value = package_get_var(package, name);
  if (!value)
    return value;
  if (value->empty() || (value->front() != '"' && value->front() != '\''))
    return value;
  GError *raw = nullptr;
  GCharPtr unquoted(g_shell_unquote(value->c_str(), &raw));
  GErrorPtr error(raw);
  if (!unquoted) {
    debug_spew("Couldn't unquote value of \"%s\": %s\n", name,
               error && error->message ? error->message : "unknown");
    return value;
  }
  return std::string(unquoted.get());
}

namespace {

// The pieces of a module list as views of the text, into `pieces`.
void split_module_views(std::string_view s, std::vector<std::string_view> &pieces) {
  enum State { OUTSIDE, IN_NAME, BEFORE_OPERATOR, IN_OPERATOR, AFTER_OPERATOR, IN_VERSION };
  pieces.clear();
  State state = OUTSIDE;
  State last = OUTSIDE;
  size_t start = 0;
  for (size_t p = 0; p < s.size(); ++p) {
    const char c = s[p];
    switch (state) {
    case OUTSIDE:
      if (!is_module_separator(c))
        state = IN_NAME;
      break;
    case IN_NAME:
      if (is_space(c)) {
        // Only an operator after the blanks keeps this piece going.
        size_t ahead = p;
        while (ahead < s.size() && is_space(s[ahead]))
          ahead++;
        state = ahead < s.size() && is_operator_char(s[ahead]) ? BEFORE_OPERATOR : OUTSIDE;
      } else if (c == ',') {
        state = OUTSIDE;
      }
      break;
    case BEFORE_OPERATOR:
      if (is_operator_char(c))
        state = IN_OPERATOR;
      break;
    case IN_OPERATOR:
      if (!is_operator_char(c))
        state = AFTER_OPERATOR;
      break;
    case AFTER_OPERATOR:
      if (!is_space(c))
        state = IN_VERSION;
      break;
    case IN_VERSION:
      if (is_module_separator(c))
        state = OUTSIDE;
      break;
    }
    if (state == OUTSIDE && last != OUTSIDE) {
      pieces.emplace_back(s.substr(start, p - start));
      start = p;
    }
    last = state;
  }
  if (start < s.size())
    pieces.emplace_back(s.substr(start));
}

} // namespace

std::vector<std::string> split_module_list(const char *text, const char *path) {
  (void)path;
  std::vector<std::string_view> views;
  split_module_views(text, views);
  return std::vector<std::string>(views.begin(), views.end());
}

ArenaList<VersionRequirement> parse_module_list(TextArena &text, const char *list, const char *path,
                                                const ParseOptions &options) {
  // Kept for the run: the pieces of one list are used up before the next is split.
  static std::vector<std::string_view> &pieces = *new std::vector<std::string_view>;
  split_module_views(list, pieces);
  ArenaList<VersionRequirement> entries;
  entries.reserve(text, pieces.size());
  for (const std::string_view piece : pieces) {
    size_t p = 0;
    const size_t n = piece.size();
    while (p < n && is_module_separator(piece[p]))
      p++;
    if (p == n) {
      verbose_error("Empty package name in Requires or Conflicts in file '%s'\n", path);
      fail_if_strict(options);
      continue;
    }
    size_t start = p;
    while (p < n && !is_space(piece[p]))
      p++;
    VersionRequirement entry;
    entry.name = text.keep(piece.substr(start, p - start));
    while (p < n && is_module_separator(piece[p]))
      p++;
    start = p;
    while (p < n && !is_space(piece[p]))
      p++;
    const std::string_view op = piece.substr(start, p - start);
    while (p < n && is_space(piece[p]))
      p++;
    bool constrained = false;
    if (!op.empty()) {
      static const struct {
        std::string_view text;
        VersionComparison comparison;
      } operators[] = {{"=", CMP_EQUAL},   {">=", CMP_GREATER_EQUAL}, {"<=", CMP_LESS_EQUAL},
                       {">", CMP_GREATER}, {"<", CMP_LESS},           {"!=", CMP_NOT_EQUAL}};
      for (const auto &o : operators)
        if (op == o.text) {
          entry.comparison = o.comparison;
          constrained = true;
        }
      if (!constrained) {
        verbose_error("Unknown version comparison operator '%s' after package name '%s' in "
                      "file '%s'\n",
                      std::string(op).c_str(), entry.name.data(), path);
        fail_if_strict(options);
        entries.push_back(text, entry);
        continue;
      }
    }
    start = p;
    while (p < n && !is_module_separator(piece[p]))
      p++;
    const std::string_view version = piece.substr(start, p - start);
    if (constrained && version.empty()) {
      verbose_error("Comparison operator but no version after package name '%s' in file '%s'\n",
                    entry.name.data(), path);
      fail_if_strict(options);
      entry.version = "0";
    }
    if (!version.empty())
      entry.version = text.keep(version);
    entries.push_back(text, entry);
  }
  return entries;
}

namespace {
// The escaped directory of a descriptor. The descriptors of a directory are mostly read one
// after another, so the text is made once per directory and kept for the run.
std::string_view vinefiledir_of(const char *path) {
  static TextArena &dirs = *new TextArena;
  static std::string_view last_dir;
  static std::string_view last_value;
  const std::string_view dir = path_dirname_view(path);
  if (last_dir.data() == nullptr || dir != last_dir) {
    last_dir = dirs.keep(dir);
    last_value = dirs.keep(escape_whitespace(dir));
  }
  return last_value;
}
} // namespace

std::unique_ptr<PackageRecord> parse_package_data(const char *key, const char *path,
                                                  std::string_view data,
                                                  const ParseOptions &options) {
  debug_spew("Parsing package file '%s'\n", path);
  // Room, with the record, for what most descriptors keep: their fields, variables and flags
  // expanded, and the lists of them, take about twice the text. One that keeps more takes a
  // second, small block.
  std::unique_ptr<PackageRecord> pkg = PackageRecord::with_text_room(2 * data.size() + 192);
  pkg->key = key;
  pkg->vars.add_kept("vinefiledir", vinefiledir_of(path));

  std::string converted;
  const std::string_view text = text_mode(data, converted);
  // Looked for once in the whole text rather than once a line: real descriptors hold none.
  const bool has_nul = memchr(text.data(), '\0', text.size()) != nullptr;
  LineReader in(text);
  // Plain lines are parsed where they were read; the others are put together in one buffer
  // kept for the run.
  static std::string &joined_line = *new std::string;
  bool any_line = false;
  while (!in.at_end()) {
    std::string_view line;
    if (!in.take_whole_line(line)) {
      read_one_line(in, joined_line);
      line = joined_line;
    }
    any_line = true;
    // A NUL byte ends the line's text, as it ends every string the line becomes.
    parse_line(pkg.get(), has_nul ? line.substr(0, line.find('\0')) : line, path, options);
  }
  if (!any_line)
    verbose_error("Package file '%s' appears to be empty\n", path);
  return pkg;
}

std::unique_ptr<PackageRecord> parse_package_file(const char *key, const char *path,
                                                  const ParseOptions &options, int fd,
                                                  bool regular) {
  if (fd < 0) {
    // Non-blocking, so a FIFO named like a descriptor reads as empty instead of waiting for
    // a writer; regular files are unaffected.
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      verbose_error("Failed to open '%s': %s\n", path, strerror(errno));
      return nullptr;
    }
    struct stat st;
    regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  // A read from a regular file returns less than asked only at the end of the file, so a
  // descriptor that fits the buffer takes one read and is parsed where it was read to;
  // anything else is read until it ends.
  std::string data;
  // Not on the stack: there it would push the parser's frames onto stack pages not touched
  // before, each a page fault. Descriptors are read one at a time.
  static char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (regular && static_cast<size_t>(n) < sizeof buffer && data.empty()) {
        close(fd);
        return parse_package_data(key, path, std::string_view(buffer, static_cast<size_t>(n)),
                                  options);
      }
      data.append(buffer, static_cast<size_t>(n));
      if (regular && static_cast<size_t>(n) < sizeof buffer)
        break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // A directory opens but cannot be read: report it like an open failure.
      const int saved = errno;
      close(fd);
      verbose_error("Failed to open '%s': %s\n", path, strerror(saved));
      return nullptr;
    }
  }
  close(fd);
  return parse_package_data(key, path, data, options);
}

#include "flagvine/parse.h"

#include "common/holders.h"
#include "flagvine/database.h"
#include "flagvine/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
bool is_tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

std::string_view trim_view(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// The most a value may expand to: far beyond any real flag line, and a descriptor whose
// variables double line by line stops here instead of taking all memory.
constexpr size_t max_expanded_size = 16 * 1024 * 1024;

// In strict mode every descriptor error ends the run; otherwise the caller drops the line.
void fail_if_strict(const ParseOptions &options) {
  if (options.parse_strict)
    throw FatalDescriptorError();
}

// Text-mode reading: a CR LF pair arrives as a single LF.
std::string text_mode(std::string_view data) {
  if (data.find('\r') == std::string_view::npos)
    return std::string(data);
  std::string out;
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
  explicit LineReader(std::string_view data) : data_(data) {}
  bool at_end() const { return pos_ >= data_.size(); }
  int get() { return at_end() ? EOF : static_cast<unsigned char>(data_[pos_++]); }
  int peek() const { return at_end() ? EOF : static_cast<unsigned char>(data_[pos_]); }
  // Appends the run of ordinary characters up to the next one the line reader must look at.
  void take_plain(std::string &line) {
    size_t end = pos_;
    while (end < data_.size() && data_[end] != '#' && data_[end] != '\\' && data_[end] != '\n')
      end++;
    line.append(data_.substr(pos_, end - pos_));
    pos_ = end;
  }
  // Skips a comment up to its line feed (left unread) or the end.
  void skip_comment() {
    const size_t next = data_.find('\n', pos_);
    pos_ = next == std::string_view::npos ? data_.size() : next;
  }

private:
  std::string_view data_;
  size_t pos_ = 0;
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

bool starts_with(const std::string &s, const char *prefix) {
  return s.rfind(prefix, 0) == 0;
}

std::string skip_leading_space(const std::string &s, size_t from) {
  while (from < s.size() && is_space(s[from]))
    from++;
  return s.substr(from);
}

} // namespace

GStrvPtr split_plain_words(const std::string &value) {
  if (value.find_first_of("'\"\\#") != std::string::npos)
    return nullptr;
  std::vector<std::pair<size_t, size_t>> spans;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); i++) {
    if (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != '\n')
      continue;
    if (i > start)
      spans.emplace_back(start, i - start);
    start = i + 1;
  }
  if (spans.empty())
    return nullptr;
  GStrvPtr words(g_new0(gchar *, spans.size() + 1));
  for (size_t i = 0; i < spans.size(); i++)
    words.get()[i] = g_strndup(value.data() + spans[i].first, spans[i].second);
  return words;
}

namespace {

// Splits a flag line shell-style; an empty value has no arguments at all.
bool split_arguments(const std::string &value, const char *field, GStrvPtr &argv,
                     const ParseOptions &options) {
  if (value.empty()) {
    argv.reset(g_new0(gchar *, 1));
    return true;
  }
  // Flag lines are nearly always plain words; the shell parser is for quoting and comments.
  if (GStrvPtr words = split_plain_words(value)) {
    argv = std::move(words);
    return true;
  }
  gchar **words = nullptr;
  GError *raw = nullptr;
  if (!g_shell_parse_argv(value.c_str(), nullptr, &words, &raw)) {
    GErrorPtr error(raw);
    verbose_error("Couldn't parse %s field into an argument vector: %s\n", field,
                  error && error->message ? error->message : "unknown");
    fail_if_strict(options);
    return false;
  }
  argv.reset(words);
  return true;
}

void do_parse_libs(PackageRecord *pkg, gchar **argv, const ParseOptions &options) {
  for (int i = 0; argv[i] != nullptr; i++) {
    const std::string arg = trim_string(argv[i]);
    FlagItem flag;
    // Whitespace that quoting kept after -l or -L belongs to neither the option nor the name.
    if (starts_with(arg, "-l") && !starts_with(arg, "-lib:")) {
      const std::string lib = strdup_escape_shell(skip_leading_space(arg, 2));
      flag = {LIBS_l, options.msvc_syntax ? lib + ".lib" : "-l" + lib};
    } else if (starts_with(arg, "-L")) {
      const std::string dir = strdup_escape_shell(skip_leading_space(arg, 2));
      flag = {LIBS_L, options.msvc_syntax ? "/libpath:" + dir : "-L" + dir};
    } else if ((arg == "-framework" || arg == "-Wl,-framework") && argv[i + 1] != nullptr) {
      flag = {LIBS_OTHER, arg + " " + strdup_escape_shell(trim_string(argv[i + 1]))};
      i++;
    } else if (!arg.empty()) {
      flag = {LIBS_OTHER, strdup_escape_shell(arg)};
    } else {
      continue;
    }
    pkg->libs.push_back(std::move(flag));
  }
}

void do_parse_cflags(PackageRecord *pkg, gchar **argv) {
  for (int i = 0; argv[i] != nullptr; i++) {
    const std::string arg = trim_string(argv[i]);
    FlagItem flag;
    if (starts_with(arg, "-I")) {
      flag = {CFLAGS_I, "-I" + strdup_escape_shell(skip_leading_space(arg, 2))};
    } else if ((arg == "-idirafter" || arg == "-isystem") && argv[i + 1] != nullptr) {
      flag = {CFLAGS_I, arg + " " + strdup_escape_shell(trim_string(argv[i + 1]))};
      i++;
    } else if (!arg.empty()) {
      flag = {CFLAGS_OTHER, strdup_escape_shell(arg)};
    } else {
      continue;
    }
    pkg->cflags.push_back(std::move(flag));
  }
}

void parse_variable_line(PackageRecord *pkg, const std::string &tag, std::string value,
                         const char *path, const ParseOptions &options) {
  if (options.define_prefix) {
    if (tag == options.prefix_variable &&
        g_ascii_strcasecmp(path_basename_any(pkg->vinefiledir).c_str(), "flagvine") == 0) {
      // The descriptor lives in <prefix>/lib/flagvine: the prefix is two levels up.
      pkg->orig_prefix = value;
      std::string base = path_dirname_any(path_dirname_any(pkg->vinefiledir));
      for (char &c : base)
        if (c == '\\')
          c = '/';
      const std::string prefix = strdup_escape_shell(base);
      debug_spew(" Variable declaration, '%s' overridden with '%s'\n", tag.c_str(), prefix.c_str());
      pkg->vars[tag] = prefix;
      return;
    }
    if (pkg->orig_prefix && !pkg->orig_prefix->empty()) {
      const std::string &orig = *pkg->orig_prefix;
      if (value.compare(0, orig.size(), orig) == 0 && value.size() > orig.size() &&
          is_dir_separator_any(value[orig.size()])) {
        auto current = pkg->vars.find(options.prefix_variable);
        value = (current != pkg->vars.end() ? current->second : std::string()) +
                value.substr(orig.size());
      }
    }
  }
  if (pkg->vars.count(tag) != 0) {
    verbose_error("Duplicate definition of variable '%s' in '%s'\n", tag.c_str(), path);
    fail_if_strict(options);
    return;
  }
  std::optional<std::string> expanded =
      trim_and_sub(pkg, value.c_str(), path, tag.c_str(), options);
  if (!expanded)
    return;
  debug_spew(" Variable declaration, '%s' has value '%s'\n", tag.c_str(), expanded->c_str());
  pkg->vars[tag] = std::move(*expanded);
}

// The keyword fields take the value as the rest of the line: the expansion trims it.

// Stores a single-valued field once; a second line is a duplicate.
void parse_string_field(PackageRecord *pkg, std::optional<std::string> &field, const char *label,
                        const char *value, const char *path, const ParseOptions &options) {
  if (field) {
    verbose_error("%s field occurs twice in '%s'\n", label, path);
    fail_if_strict(options);
    return;
  }
  field = trim_and_sub(pkg, value, path, label, options);
}

void parse_module_field(PackageRecord *pkg, std::vector<VersionRequirement> &entries,
                        const char *label, const char *value, const char *path,
                        const ParseOptions &options) {
  if (!entries.empty()) {
    verbose_error("%s field occurs twice in '%s'\n", label, path);
    fail_if_strict(options);
    return;
  }
  const std::optional<std::string> expanded = trim_and_sub(pkg, value, path, label, options);
  if (expanded)
    entries = parse_module_list(pkg, expanded->c_str(), path, options);
}

void parse_libs_field(PackageRecord *pkg, int &count, const char *label, const char *value,
                      const char *path, const ParseOptions &options) {
  if (count > 0) {
    verbose_error("%s field occurs twice in '%s'\n", label, path);
    fail_if_strict(options);
    return;
  }
  const std::optional<std::string> expanded = trim_and_sub(pkg, value, path, label, options);
  GStrvPtr argv;
  if (!expanded || !split_arguments(*expanded, label, argv, options))
    return;
  do_parse_libs(pkg, argv.get(), options);
  count++;
}

void parse_cflags_field(PackageRecord *pkg, const char *value, const char *path,
                        const ParseOptions &options) {
  if (!pkg->cflags.empty()) {
    verbose_error("Cflags field occurs twice in '%s'\n", path);
    fail_if_strict(options);
    return;
  }
  const std::optional<std::string> expanded = trim_and_sub(pkg, value, path, "Cflags", options);
  GStrvPtr argv;
  if (!expanded || !split_arguments(*expanded, "Cflags", argv, options))
    return;
  do_parse_cflags(pkg, argv.get());
}

void parse_line(PackageRecord *pkg, const char *untrimmed, const char *path,
                const ParseOptions &options) {
  debug_spew("  line>%s\n", untrimmed);
  const std::string_view str = trim_view(untrimmed);
  if (str.empty())
    return;
  size_t p = 0;
  while (p < str.size() && is_tag_char(str[p]))
    p++;
  const std::string_view tag = str.substr(0, p);
  while (p < str.size() && is_space(str[p]))
    p++;
  if (p >= str.size() || (str[p] != ':' && str[p] != '='))
    return;
  const bool keyword = str[p] == ':';
  p++;
  while (p < str.size() && is_space(str[p]))
    p++;
  // The rest of the line from here; only trailing blanks follow the value in it.
  const char *value = str.data() + p;

  if (!keyword) {
    parse_variable_line(pkg, std::string(tag), std::string(str.substr(p)), path, options);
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
  out.reserve(text.size() + 8);
  static const auto plain = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; c++)
      table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != 0 && std::strchr("$()+,-./:=@^_~", c) != nullptr);
    return table;
  }();
  for (char c : text) {
    if (!plain[static_cast<unsigned char>(c)])
      out += '\\';
    out += c;
  }
  return out;
}

std::string escape_whitespace(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ')
      out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> trim_and_sub(PackageRecord *package, const char *text, const char *path,
                                        const char *name, const ParseOptions &options) {
  const std::string_view s = trim_view(text);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '$') {
      out += '$';
      i += 2;
    } else if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      const size_t start = i + 2;
      const size_t end = s.find('}', start);
      const std::string var(
          s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      std::optional<std::string> value = package_get_var(package, var.c_str());
      if (!value) {
        verbose_error("Variable '%s' not defined in '%s'\n", var.c_str(), path);
        fail_if_strict(options);
      } else if (out.size() + value->size() > max_expanded_size) {
        verbose_error("Value of '%s' in '%s' expands to more than %zu bytes\n", name, path,
                      max_expanded_size);
        fail_if_strict(options);
        return std::nullopt;
      } else {
        out += *value;
      }
      if (end == std::string_view::npos)
        break;
      i = end + 1;
    } else {
      out += s[i];
      i++;
    }
  }
  return out;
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

std::vector<std::string> split_module_list(const char *text, const char *path) {
  (void)path;
  enum State { OUTSIDE, IN_NAME, BEFORE_OPERATOR, IN_OPERATOR, AFTER_OPERATOR, IN_VERSION };
  std::vector<std::string> pieces;
  const std::string_view s(text);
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
  return pieces;
}

std::vector<VersionRequirement> parse_module_list(PackageRecord *owner, const char *text,
                                                  const char *path, const ParseOptions &options) {
  std::vector<VersionRequirement> entries;
  for (const std::string &piece : split_module_list(text, path)) {
    const char *p = piece.c_str();
    while (*p && is_module_separator(*p))
      p++;
    if (!*p) {
      verbose_error("Empty package name in Requires or Conflicts in file '%s'\n", path);
      fail_if_strict(options);
      continue;
    }
    const char *start = p;
    while (*p && !is_space(*p))
      p++;
    VersionRequirement entry;
    entry.name.assign(start, p);
    entry.owner = owner;
    while (*p && is_module_separator(*p))
      p++;
    start = p;
    while (*p && !is_space(*p))
      p++;
    const std::string op(start, p);
    while (*p && is_space(*p))
      p++;
    bool constrained = false;
    if (!op.empty()) {
      static const struct {
        const char *text;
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
                      op.c_str(), entry.name.c_str(), path);
        fail_if_strict(options);
        entries.push_back(std::move(entry));
        continue;
      }
    }
    start = p;
    while (*p && !is_module_separator(*p))
      p++;
    const std::string version(start, p);
    if (constrained && version.empty()) {
      verbose_error("Comparison operator but no version after package name '%s' in file '%s'\n",
                    entry.name.c_str(), path);
      fail_if_strict(options);
      entry.version.emplace(1, '0');
    }
    if (!version.empty())
      entry.version = version;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::unique_ptr<PackageRecord> parse_package_data(const char *key, const char *path,
                                                  std::string_view data,
                                                  const ParseOptions &options) {
  debug_spew("Parsing package file '%s'\n", path);
  auto pkg = std::make_unique<PackageRecord>();
  pkg->key = key;
  pkg->vinefiledir = path_dirname_any(path);
  pkg->vars["vinefiledir"] = escape_whitespace(pkg->vinefiledir);

  const std::string text = text_mode(data);
  LineReader in(text);
  std::string line;
  bool any_line = false;
  while (read_one_line(in, line)) {
    any_line = true;
    // A NUL byte ends the line's text, as it ends every string the line becomes.
    parse_line(pkg.get(), line.c_str(), path, options);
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
  // descriptor that fits the buffer takes one read; anything else is read until it ends.
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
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

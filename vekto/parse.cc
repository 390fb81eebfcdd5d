// SPDX-License-Identifier: LGPL-2.1-or-later
// The .vekto language (docs/vekto-language.md): one directive or instruction per line. Every
// error of the text is collected, with the line's text and number; parsing goes on after each.
#include "vekto/internal.h"
#include "vekto/opcodes.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace vekto {
namespace {

// Keywords of C and of C++ (generated headers are included from C++ too): never names.
const char *const keywords[] = {"alignas",
                                "alignof",
                                "and",
                                "and_eq",
                                "asm",
                                "auto",
                                "bitand",
                                "bitor",
                                "bool",
                                "break",
                                "case",
                                "catch",
                                "char",
                                "char16_t",
                                "char32_t",
                                "char8_t",
                                "class",
                                "co_await",
                                "co_return",
                                "co_yield",
                                "compl",
                                "concept",
                                "const",
                                "const_cast",
                                "consteval",
                                "constexpr",
                                "constinit",
                                "continue",
                                "decltype",
                                "default",
                                "delete",
                                "do",
                                "double",
                                "dynamic_cast",
                                "else",
                                "enum",
                                "explicit",
                                "export",
                                "extern",
                                "false",
                                "float",
                                "for",
                                "friend",
                                "goto",
                                "if",
                                "inline",
                                "int",
                                "long",
                                "mutable",
                                "namespace",
                                "new",
                                "noexcept",
                                "not",
                                "not_eq",
                                "nullptr",
                                "operator",
                                "or",
                                "or_eq",
                                "private",
                                "protected",
                                "public",
                                "register",
                                "reinterpret_cast",
                                "requires",
                                "restrict",
                                "return",
                                "short",
                                "signed",
                                "sizeof",
                                "static",
                                "static_assert",
                                "static_cast",
                                "struct",
                                "switch",
                                "template",
                                "this",
                                "thread_local",
                                "throw",
                                "true",
                                "try",
                                "typedef",
                                "typeid",
                                "typename",
                                "union",
                                "unsigned",
                                "using",
                                "virtual",
                                "void",
                                "volatile",
                                "wchar_t",
                                "while",
                                "xor",
                                "xor_eq",
                                "_Alignas",
                                "_Alignof",
                                "_Atomic",
                                "_Bool",
                                "_Complex",
                                "_Generic",
                                "_Imaginary",
                                "_Noreturn",
                                "_Static_assert",
                                "_Thread_local"};
// Keywords that name a type on their own, allowed as element type names.
const char *const type_keywords[] = {"char",  "short",  "int",    "long",
                                     "float", "double", "signed", "unsigned"};

// Compares whole strings with case, one by one. The lists carry no end marker, so n has to be
// their exact element count, which callers take from std::size.
bool in(const char *const *list, size_t n, const std::string &s) {
  for (size_t i = 0; i < n; i++)
    if (s == list[i])
      return true;
  return false;
}

} // namespace

// Accepts a letter or underscore followed by letters, digits and underscores, unless the word is a
// keyword. With type_name set, the arithmetic type keywords pass as well: "int" is refused as a
// variable name but accepted as an element type, while "struct" is refused as both. An empty
// string fails at the first test, before s[0] is looked at as a character.
bool is_c_identifier(const std::string &s, bool type_name) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
    return false;
  // The cast to unsigned char matters: the isalnum family is undefined for negative values, which
  // plain char can hold for bytes above 0x7f.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  // This test has to come before the general one, because the type keywords are in both lists and
  // would otherwise be refused.
  if (type_name && in(type_keywords, std::size(type_keywords), s))
    return true;
  return !in(keywords, std::size(keywords), s);
}

namespace {

// Words of a line: blanks and commas separate them.
std::vector<std::string> split_words(const std::string &line) {
  // Runs of separators give no empty words: in "a, b" the comma ends "a", and the blank after it
  // finds word empty and adds nothing. A text of nothing but commas therefore gives an empty list,
  // which callers have to expect.
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == ',' || c == '\v' || c == '\f') {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no separator after it, so it is added here.
  if (!word.empty())
    words.push_back(word);
  return words;
}

// Decimal or 0x hexadecimal, with an optional leading minus; min..max, where max may go beyond
// the signed range (8-byte constants written as unsigned keep their bits).
bool parse_int(const std::string &s, long long min, unsigned long long max, long long *out) {
  // i is the index of the first digit. Asking for a digit there keeps out what strtoull would
  // itself accept, such as leading blanks, a plus sign or a second minus as in "--5".
  size_t i = s.size() && s[0] == '-' ? 1 : 0;
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
    return false;
  // The base is chosen here and not left to strtoull, so a leading zero does not mean octal: "010"
  // is 10.
  int base = s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0 ? 16 : 10;
  // strtoull reports overflow just through errno, which it does not clear on success, so it is
  // zeroed first. The end pointer then catches trailing text: "12ab" stops at the "a" and is
  // refused.
  errno = 0;
  char *end = nullptr;
  unsigned long long mag = std::strtoull(s.c_str() + i, &end, base);
  if (errno || *end != '\0')
    return false;
  // The sign was skipped, so mag is the magnitude of a negative number. It may reach 2^63, and
  // that value is written out separately because its positive counterpart does not fit a signed
  // long long. Only min is compared, since the result is zero or less and max is unsigned.
  if (i) {
    if (mag > (1ULL << 63))
      return false;
    long long v = mag == (1ULL << 63) ? (-0x7fffffffffffffffLL - 1) : -static_cast<long long>(mag);
    if (v < min)
      return false;
    *out = v;
    return true;
  }
  // The test of min > 0 comes first because a negative min turned into unsigned would be huge and
  // refuse nearly all values. A mag above the signed range keeps its bits in *out:
  // 0xffffffffffffffff comes out as -1 when max allows it.
  if (mag > max || (min > 0 && mag < static_cast<unsigned long long>(min)))
    return false;
  *out = static_cast<long long>(mag);
  return true;
}

// State of one pass over a text. Lines are handled in order; p is the function being built, and
// finish() checks it and moves it to programs. Errors are gathered beside the programs and do not
// stop the pass. There is no destructor that frees the programs or errors: vekto_parse_code hands
// them to its caller or frees them.
struct Parser {
  std::vector<VektoProgram *> programs;
  std::vector<VektoParseError *> errors;
  // Belongs to the whole text and not to one function; init_line is kept for the message about a
  // second .init.
  std::string init_function;
  int init_line = 0;

  // Null until the first .function. Between .function and finish() the program is held here alone
  // and is not yet in programs.
  VektoProgram *p = nullptr;
  int function_line = 0;
  std::string function_source;
  // insn_lines and insn_sources run parallel to p->insns: entry i describes instruction i. Both
  // must grow just when an instruction is really appended, or finish() would blame the wrong line.
  std::vector<int> insn_lines;
  std::vector<std::string> insn_sources;

  int line_number = 0;
  std::string source; // the current line, trimmed

  // Takes the line explicitly, so that a check made at the end of a function can point back to an
  // earlier line. The struct and its strings come from the malloc family because
  // vekto_parse_error_freev releases them with free.
  void error_at(const std::string &src, int line, const std::string &text) {
    auto *e = static_cast<VektoParseError *>(std::calloc(1, sizeof(VektoParseError)));
    e->source = dup(src.c_str());
    e->line_number = line;
    e->text = dup(text.c_str());
    errors.push_back(e);
  }
  void error(const std::string &text) { error_at(source, line_number, text); }

  // Reports and returns false when no function is open. Code that uses p relies on this having
  // been asked first.
  bool need_function(const std::string &directive) {
    if (!p) {
      error(directive + " outside a function (start one with .function NAME)");
      return false;
    }
    return true;
  }

  // The wording in what also picks the rule: exactly "type name" lets type keywords such as "int"
  // through. Changing that text at a call changes what is accepted, not just the message.
  bool identifier(const std::string &what, const std::string &s) {
    if (is_c_identifier(s, what == "type name"))
      return true;
    error(what + " \"" + s + "\" is not a C identifier");
    return false;
  }

  // Ends the current function: its checks run, and their error points at the instruction.
  void finish() {
    // The first .function and a text without functions arrive here with nothing open.
    if (!p)
      return;
    int result;
    std::string message;
    std::vector<bool> invariant;
    int bad = -1;
    // The check runs only if building left no message of its own. When bad is a valid instruction
    // index, the error gets that instruction's saved line; otherwise the fault concerns the
    // function as a whole and the .function line is shown.
    if (priv(p)->build_error.empty() &&
        !check_program(p, &result, &message, &invariant, nullptr, &bad)) {
      if (bad >= 0 && bad < static_cast<int>(insn_lines.size()))
        error_at(insn_sources[bad], insn_lines[bad], message);
      else
        error_at(function_source, function_line, message);
    }
    // The program is kept even when its check failed, so callers have to look at the errors and
    // not just at the number of programs.
    programs.push_back(p);
    p = nullptr;
  }

  // Returns 0 after reporting, which works as "invalid" because no accepted size is 0. The range
  // test alone would let 3, 5, 6 and 7 through, hence the list.
  int size_arg(const std::string &s) {
    long long v;
    if (!parse_int(s, 1, 8, &v) || (v != 1 && v != 2 && v != 4 && v != 8)) {
      error("size \"" + s + "\" is not 1, 2, 4 or 8");
      return 0;
    }
    return static_cast<int>(v);
  }

  // Zero and negative numbers are refused, and so is anything above the int range, so the
  // narrowing below loses nothing. *out is left untouched on failure.
  bool count_arg(const std::string &s, int *out) {
    long long v;
    if (!parse_int(s, 1, 0x7fffffff, &v)) {
      error("\"" + s + "\" is not a positive integer");
      return false;
    }
    *out = static_cast<int>(v);
    return true;
  }

  using Add = int (*)(VektoProgram *, int, const char *);

  // Adds a variable the line has checked; -1 (reported) when the name is taken or the kind full.
  int declare(Add add, int size, const std::string &name) {
    // Looked up before adding, so that the text error says which problem it is. With size and name
    // already checked by the caller, a failure of add below can then only mean that the kind has
    // no free slot.
    if (vekto_program_find_variable(p, name.c_str()) >= 0) {
      error("variable " + name + " declared twice");
      return -1;
    }
    // A failing add also records a build error in the program. The problem is already reported
    // with its line, and a message left there would make finish() skip its check of the function,
    // so it is cleared.
    int v = add(p, size, name.c_str());
    if (v < 0) {
      error("too many variables of this kind");
      priv(p)->build_error.clear();
    }
    return v;
  }

  // .dest / .source / .accumulator / .temp SIZE NAME [TYPE] [align N]
  void variable(const std::vector<std::string> &w, VektoVarType type) {
    if (w.size() < 3) {
      error(w[0] + " needs a size and a name");
      return;
    }
    // A bad size is reported alone: the name is then not examined. The loop below still runs, so
    // that mistakes later on the line are reported too.
    int size = size_arg(w[1]);
    bool ok = size && identifier("variable name", w[2]);
    std::string type_name;
    int alignment = 0;
    // The type name and "align N" may come in either order. For arrays the word "align" is taken
    // as the keyword and so cannot be a type name; for accumulators and temporaries it is an
    // ordinary word.
    for (size_t i = 3; i < w.size(); i++) {
      if (w[i] == "align" && (type == VEKTO_VAR_TYPE_DEST || type == VEKTO_VAR_TYPE_SRC)) {
        long long a;
        // A power of two has a single bit set, so a & (a - 1) is 0: 16 & 15 is 0, but 24 & 23 is
        // 16 and is refused. The range 1 to 4096 keeps zero out, which would pass the bit test.
        if (i + 1 >= w.size() || !parse_int(w[i + 1], 1, 4096, &a) || (a & (a - 1))) {
          error("align needs a power of two");
          ok = false;
        } else {
          alignment = static_cast<int>(a);
        }
        // Skips the number after "align", also when it was bad, so it is not reported again as an
        // unexpected word.
        i++;
      } else if (type_name.empty() && type != VEKTO_VAR_TYPE_PARAM) {
        type_name = w[i];
        // identifier() stands on the left so that it runs and reports even when ok is already
        // false.
        ok = identifier("type name", w[i]) && ok;
      } else {
        error("unexpected \"" + w[i] + "\"");
        ok = false;
      }
    }
    if (!ok)
      return;
    // Nothing has been added to the program up to here, so a line with an error leaves no
    // half-declared variable behind.
    Add add = type == VEKTO_VAR_TYPE_DEST          ? vekto_program_add_destination
              : type == VEKTO_VAR_TYPE_SRC         ? vekto_program_add_source
              : type == VEKTO_VAR_TYPE_ACCUMULATOR ? vekto_program_add_accumulator
                                                   : vekto_program_add_temporary;
    int v = declare(add, size, w[2]);
    if (v < 0)
      return;
    if (!type_name.empty())
      vekto_program_set_type_name(p, v, type_name.c_str());
    // Zero means that no align was given, and the alignment set by add_variable, equal to the
    // element size, stays.
    if (alignment)
      p->vars[v].alignment = alignment;
  }

  // Handles the four parameter directives. Unlike arrays they take neither a type name nor an
  // alignment, so the line has exactly three words.
  void parameter(const std::vector<std::string> &w, VektoParamType type) {
    if (w.size() != 3) {
      error(w[0] + " needs a size and a name");
      return;
    }
    int size = size_arg(w[1]);
    if (!size || !identifier("variable name", w[2]))
      return;
    // want is the one size the type allows: 4 for float, 8 for int64 and double. Zero means that a
    // plain integer parameter may have any size that size_arg accepts.
    int want = type == VEKTO_PARAM_TYPE_FLOAT ? 4 : type == VEKTO_PARAM_TYPE_INT ? 0 : 8;
    if (want && size != want) {
      error(w[0] + " must have size " + std::to_string(want));
      return;
    }
    // Indexed by the VektoParamType value, so the order here has to follow the enum: integer,
    // float, int64, double.
    static const Add adds[] = {vekto_program_add_parameter, vekto_program_add_parameter_float,
                               vekto_program_add_parameter_int64,
                               vekto_program_add_parameter_double};
    declare(adds[type], size, w[2]);
  }

  // .const SIZE NAME VALUE: an integer that fits the size, or a float for sizes 4 and 8.
  void constant(const std::vector<std::string> &w) {
    if (w.size() != 4) {
      error(".const needs a size, a name and a value");
      return;
    }
    int size = size_arg(w[1]);
    if (!size || !identifier("variable name", w[2]))
      return;
    // Checked here and not through declare(), because the functions that add constants take a
    // value and do not match the Add signature.
    if (vekto_program_find_variable(p, w[2].c_str()) >= 0) {
      error("variable " + w[2] + " declared twice");
      return;
    }
    const std::string &s = w[3];
    long long v;
    // The range covers both signed and unsigned spellings: for size 1 it is -128 to 255, so -1 and
    // 255 are both accepted and both end up as the byte 0xff. Size 8 is written out because the
    // shifts would reach the sign bit or the full width of the type.
    long long lo = size == 8 ? (-0x7fffffffffffffffLL - 1) : -(1LL << (8 * size - 1));
    unsigned long long hi = size == 8 ? ~0ULL : (1ULL << (8 * size)) - 1;
    int slot = -1;
    // Hexadecimal is ruled out first because "e" is also a hex digit: 0x1e is the integer 30,
    // while 1e3 is a float. The letters n and i let "nan" and "inf" count as floats.
    bool hex = s.find_first_of("xX") != std::string::npos;
    bool is_float = !hex && s.find_first_of(".eEnNiI") != std::string::npos;
    // The spelling decides, not the size: for size 4, "1" stores the integer 1, while "1.0" stores
    // the float bits 0x3f800000.
    if (!is_float && parse_int(s, lo, hi, &v)) {
      slot = vekto_program_add_constant_int64(p, size, v, w[2].c_str());
    } else if (is_float && (size == 4 || size == 8)) {
      double d = 0;
      // from_chars does not depend on the locale, so the decimal point is "." everywhere. The
      // whole word must be consumed, and a value out of range for double is refused with the same
      // message.
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (ec != std::errc() || end != s.data() + s.size()) {
        error("\"" + s + "\" is not a number");
        return;
      }
      slot = size == 4 ? vekto_program_add_constant_float(p, 4, static_cast<float>(d), w[2].c_str())
                       : vekto_program_add_constant_double(p, 8, d, w[2].c_str());
    } else {
      error("\"" + s + "\" is not a value of " + std::to_string(size) + " bytes");
      return;
    }
    // Size, name and duplicates were checked above, so what is left is a full set of constant
    // slots. The build error is cleared for the same reason as in declare().
    if (slot < 0) {
      error("too many constants");
      priv(p)->build_error.clear();
    }
  }

  // Checks flag, opcode, operand count and names before it touches the program, so a faulty line
  // adds no instruction. Operand sizes and the like are left to check_program, which finish()
  // calls.
  void instruction(const std::vector<std::string> &w) {
    std::string name = w[0];
    unsigned flags = 0;
    // A flag follows the opcode after a colon, as in "NAME:invariant". All that follows the first
    // colon is the flag, so a second colon makes it unknown.
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
      std::string flag = name.substr(colon + 1);
      name = name.substr(0, colon);
      if (flag == "invariant") {
        flags |= VEKTO_INSTRUCTION_FLAG_INVARIANT;
      } else {
        error("unknown instruction flag \"" + flag + "\"");
        return;
      }
    }
    const VektoOpcode *op = find_opcode(name.c_str());
    if (!op) {
      error("unknown opcode \"" + name + "\"");
      return;
    }
    // A size of 0 marks a place the opcode does not have. An opcode with one destination and two
    // sources thus wants 3 operands.
    size_t want = 0;
    for (int s : op->dest_size)
      want += s != 0;
    for (int s : op->src_size)
      want += s != 0;
    if (w.size() - 1 != want) {
      error("opcode " + name + " takes " + std::to_string(want) + " operands, not " +
            std::to_string(w.size() - 1));
      return;
    }
    // Room for two destinations and four sources. The count check above keeps the index inside the
    // array.
    int args[6];
    bool ok = true;
    // The loop goes on after an unknown name, so each bad operand of the line gets its own error.
    for (size_t i = 1; i < w.size(); i++) {
      args[i - 1] = vekto_program_find_variable(p, w[i].c_str());
      if (args[i - 1] < 0) {
        error("unknown variable \"" + w[i] + "\"");
        ok = false;
      }
    }
    if (!ok)
      return;
    // Tested here so that the error carries its line; append() would refuse too, but only through
    // the program's build error.
    if (p->n_insns >= VEKTO_N_INSNS) {
      error("too many instructions (at most " + std::to_string(VEKTO_N_INSNS) + ")");
      return;
    }
    // Unused places stay -1. append() hands out arguments just to the places the opcode has, so
    // these fillers are not read for it.
    int a[4] = {-1, -1, -1, -1};
    for (size_t i = 0; i < want && i < 4; i++)
      a[i] = args[i];
    vekto_program_append_2(p, name.c_str(), flags, a[0], a[1], a[2], a[3]);
    // Done after the append, keeping both lists in step with p->insns.
    insn_lines.push_back(line_number);
    insn_sources.push_back(source);
  }

  void line(const std::string &raw) {
    // Without a "#", find gives npos and substr takes the whole line. Trimming "\r" lets text with
    // Windows line ends through.
    std::string text = raw.substr(0, raw.find('#'));
    size_t a = text.find_first_not_of(" \t\r\v\f");
    if (a == std::string::npos)
      return;
    size_t b = text.find_last_not_of(" \t\r\v\f");
    source = text.substr(a, b - a + 1);
    std::vector<std::string> w = split_words(source);
    // A line of commas alone is not blank for the trim above but has no words, and w[0] below
    // needs one.
    if (w.empty())
      return;
    const std::string &d = w[0];
    if (d == ".function") {
      // The previous function must be closed first: its check still needs the line lists that are
      // cleared below.
      finish();
      // The program is made before the name is checked. If the name is bad, the lines that follow
      // still have a function to belong to and do not each report that they stand outside one.
      p = vekto_program_new();
      function_line = line_number;
      function_source = source;
      insn_lines.clear();
      insn_sources.clear();
      if (w.size() != 2) {
        error(".function needs one name");
        return;
      }
      if (identifier("function name", w[1])) {
        // The new program is not in programs yet, so it is not compared with itself. An earlier
        // function whose name was refused has a null name and is skipped.
        for (VektoProgram *q : programs)
          if (q->name && w[1] == q->name)
            error("function " + w[1] + " defined twice");
        vekto_program_set_name(p, w[1].c_str());
      }
    } else if (d == ".init") {
      // Accepted anywhere, before the first function or inside one, since the name is kept in the
      // parser and spread over the programs at the end.
      if (w.size() != 2)
        error(".init needs one name");
      else if (!init_function.empty())
        error(".init given twice (first on line " + std::to_string(init_line) + ")");
      else if (identifier("init function name", w[1])) {
        init_function = w[1];
        init_line = line_number;
      }
    } else if (d[0] == '.' && !need_function(d)) {
      // need_function() has reported the line. All directives below this branch may therefore use
      // p, and an unknown directive outside a function gets the "outside a function" message.
      return;
    } else if (d == ".backup") {
      if (w.size() != 2)
        error(".backup needs one name");
      else if (identifier("backup function name", w[1]))
        vekto_program_set_backup_name(p, w[1].c_str());
    } else if (d == ".flags") {
      if (w.size() < 2)
        error(".flags needs a flag");
      for (size_t i = 1; i < w.size(); i++) {
        if (w[i] == "2d")
          vekto_program_set_2d(p);
        else
          error("unknown flag \"" + w[i] + "\"");
      }
    } else if (d == ".n") {
      int v;
      // The number of words separates the two forms: ".n 16" fixes n, while ".n multiple 4" sets
      // one of the three limits. The conditional expression yields the field itself, so the
      // assignment goes to the chosen one.
      if (w.size() == 2) {
        if (count_arg(w[1], &v))
          vekto_program_set_constant_n(p, v);
      } else if (w.size() == 3 && (w[1] == "multiple" || w[1] == "minimum" || w[1] == "maximum")) {
        if (count_arg(w[2], &v))
          (w[1] == "multiple"  ? p->n_multiple
           : w[1] == "minimum" ? p->n_minimum
                               : p->n_maximum) = v;
      } else {
        error(".n needs N, or multiple, minimum or maximum and N");
      }
    } else if (d == ".m") {
      int v;
      // is_2d is looked at as it stands now, so ".flags 2d" has to come before .m in the function.
      if (w.size() != 2)
        error(".m needs one number");
      else if (!p->is_2d)
        error(".m in a function without .flags 2d");
      else if (count_arg(w[1], &v))
        vekto_program_set_constant_m(p, v);
    } else if (d == ".dest") {
      variable(w, VEKTO_VAR_TYPE_DEST);
    } else if (d == ".source") {
      variable(w, VEKTO_VAR_TYPE_SRC);
    } else if (d == ".accumulator") {
      variable(w, VEKTO_VAR_TYPE_ACCUMULATOR);
    } else if (d == ".temp") {
      variable(w, VEKTO_VAR_TYPE_TEMP);
    } else if (d == ".const") {
      constant(w);
    } else if (d == ".param") {
      parameter(w, VEKTO_PARAM_TYPE_INT);
    } else if (d == ".floatparam") {
      parameter(w, VEKTO_PARAM_TYPE_FLOAT);
    } else if (d == ".int64param") {
      parameter(w, VEKTO_PARAM_TYPE_INT64);
    } else if (d == ".doubleparam") {
      parameter(w, VEKTO_PARAM_TYPE_DOUBLE);
    } else if (d[0] == '.') {
      error("unknown directive \"" + d + "\"");
    } else if (need_function("instruction")) {
      instruction(w);
    }
  }

  void run(const char *code) {
    // Cuts the text at newlines and counts lines from 1. A last line without a newline is handled
    // as well, and a final newline does not start another line. Blank and comment lines go through
    // line() too, which keeps the numbers right.
    const char *s = code;
    while (*s) {
      const char *e = std::strchr(s, '\n');
      size_t len = e ? static_cast<size_t>(e - s) : std::strlen(s);
      line_number++;
      line(std::string(s, len));
      s += len;
      if (*s == '\n')
        s++;
    }
    // No .function follows the last one, so it is closed here.
    finish();
    // Waits until all functions are in programs, which is why the place of .init does not matter.
    // Each program gets its own copy of the name and frees it itself.
    if (!init_function.empty())
      for (VektoProgram *q : programs)
        set_string(&q->init_function, init_function.c_str());
  }
};

} // namespace
} // namespace vekto

using namespace vekto;

extern "C" {

// Parses code and hands the results over. The caller then owns the arrays and what they point to:
// programs go to vekto_program_free, errors to vekto_parse_error_freev. Each of the four output
// pointers may be null, and a null code gives no programs and no errors. The result counts all
// functions, including those with errors.
int vekto_parse_code(const char *code, VektoProgram ***programs, int *n_programs,
                     VektoParseError ***errors, int *n_errors) {
  Parser parser;
  if (code)
    parser.run(code);
  int n = static_cast<int>(parser.programs.size());
  if (programs) {
    *programs = nullptr;
    // The extra zeroed element ends the array with a null pointer. With no programs the caller
    // gets null and not an empty array.
    if (n) {
      *programs = static_cast<VektoProgram **>(std::calloc(n + 1, sizeof(VektoProgram *)));
      std::memcpy(*programs, parser.programs.data(), n * sizeof(VektoProgram *));
    }
  } else {
    // Nobody takes the programs, so they are freed here; the count is still reported.
    for (VektoProgram *p : parser.programs)
      vekto_program_free(p);
  }
  if (n_programs)
    *n_programs = n;
  int ne = static_cast<int>(parser.errors.size());
  if (errors) {
    *errors = nullptr;
    if (ne) {
      *errors = static_cast<VektoParseError **>(std::calloc(ne + 1, sizeof(VektoParseError *)));
      std::memcpy(*errors, parser.errors.data(), ne * sizeof(VektoParseError *));
    }
  } else {
    // Without a place to put them the errors are logged instead, then released piece by piece, as
    // there is no null-terminated array for vekto_parse_error_freev to walk.
    for (VektoParseError *e : parser.errors) {
      VEKTO_ERROR("%s @ %d: %s", e->source, e->line_number, e->text);
      std::free(e->source);
      std::free(e->text);
      std::free(e);
    }
  }
  if (n_errors)
    *n_errors = ne;
  return n;
}

// The short form: errors go to the log, because no error array is passed, and the caller sees just
// the count.
int vekto_parse(const char *code, VektoProgram ***programs) {
  int n = 0;
  vekto_parse_code(code, programs, &n, nullptr, nullptr);
  return n;
}

// Walks to the null element that vekto_parse_code puts at the end, so it takes no count. Null is
// accepted, which is what a parse without errors gives.
void vekto_parse_error_freev(VektoParseError **errors) {
  if (!errors)
    return;
  for (VektoParseError **e = errors; *e; e++) {
    std::free((*e)->source);
    std::free((*e)->text);
    std::free(*e);
  }
  std::free(errors);
}

// The string still belongs to the program and goes away with it. Null if the text had no valid
// .init.
const char *vekto_parse_get_init_function(VektoProgram *p) {
  return p ? p->init_function : nullptr;
}

} // extern "C"

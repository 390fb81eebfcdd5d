// SPDX-License-Identifier: LGPL-2.1-or-later
// prefcast as its users run it: structural and value rules of schema files with their exact
// messages and statuses, the override rules, discovery, and what happens to the cache.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <string>
#include <vector>

#include "prefcast_testing.h"

namespace {

// One refused document. `name` becomes the last part of the test's name, `xml` is the whole file,
// root element included, and `message` is the bare text of the error: position, closing full stop
// and tail are added by expect_file_error, so a row must not carry them.
struct BadSchema {
  const char *name;
  std::string xml;
  std::string message;
};

// Used for rows whose fault lies inside the root element. Rows about the root itself, such as
// top_level and unknown_schemalist_attribute, spell out the whole document instead.
std::string S(const std::string &body, const std::string &attributes = "") {
  return schemalist(body, attributes);
}

// A schema with one key of `type` whose key body is `inner`.
std::string key_doc(const std::string &type_attr, const std::string &inner,
                    const std::string &prelude = "") {
  // `type_attr` is pasted unescaped into the start tag, so it can carry more than a type:
  // "type='b' name='j'" yields a key with two name attributes. `prelude` goes in front of the
  // schema because an enum or flags type has to be declared before the key that uses it.
  return S(prelude + "<schema id='t'><key name='k' " + type_attr + ">" + inner + "</key></schema>");
}

// The enum stands before the flags, and flags_undefined relies on that: it cuts the string at
// "<flags" to keep the enum alone, then asks for flags 'e'. The four nicks are what the defaults
// and aliases in the tables refer to, so renaming one changes which rule a row trips.
const std::string kEnums =
    "<enum id='e'><value nick='red' value='1'/><value nick='green' value='2'/></enum>"
    "<flags id='f'><value nick='aa' value='1'/><value nick='bb' value='2'/></flags>";

// `text` `times` over.
std::string repeated(const std::string &text, int times) {
  // The result is empty for zero `times`. Where `text` ends in a separator, as in "'choice', ",
  // the separator is also left at the end, so callers append one more element to close the list:
  // 40 repeats plus 'q' make an array of 41 strings.
  std::string all;
  for (int i = 0; i < times; i++)
    all += text;
  return all;
}

// A value of type v holding a variant `depth` levels deep, as schema text.
std::string deep_variant(int depth) {
  // The angle brackets are written as entities because a raw one would open an XML element. A
  // depth of 2 gives "&lt;&lt;1&gt;&gt;", which the XML parser hands on as <<1>>. Override files
  // are not XML, so the matching case in override_cases uses plain brackets.
  std::string text;
  for (int i = 0; i < depth; i++)
    text += "&lt;";
  text += "1";
  for (int i = 0; i < depth; i++)
    text += "&gt;";
  return text;
}

// Builds the table of refused documents, each paired with the error it must raise. The test
// demands that this one message is all the run prints, so a new row should break one rule and
// otherwise be valid; with two faults the expected text would depend on which is found first.
// Schema ids in a row should also differ from 'good', which the test uses for its valid neighbour.
std::vector<BadSchema> bad_schemas() {
  // One byte over the limit of 1024 that the message quotes. GoodSchemaTest holds the other side
  // of the boundary with a name of exactly 1024 bytes, so the two rows have to move together if
  // the limit does.
  std::string long_name(1025, 'a');
  // Numeric rows sit just past a limit. Enum values are signed 32-bit: 0x80000000 is 2147483648,
  // one above the maximum, and -2147483649 is one below the minimum, while 0xffffffff is refused
  // as too large instead of being taken for -1. Flags are unsigned 32-bit, so 0x100000000 is the
  // first value too big, and 3 has two bits set. Values are compared as numbers, which makes '01'
  // a duplicate of '1'. Several rules appear twice, with the default before and after its range or
  // choices, since the order must not matter.
  return {
      // Element placement and attributes
      {"top_level", "<schema id='a'/>", "Element <schema> not allowed at the top level"},
      {"key_in_schemalist", S("<key name='a' type='b'/>"),
       "Element <key> not allowed inside <schemalist>"},
      {"default_in_schema", S("<schema id='a'><default>1</default></schema>"),
       "Element <default> not allowed inside <schema>"},
      {"nested_schemalist", S("<schemalist/>"),
       "Element <schemalist> not allowed inside <schemalist>"},
      {"missing_id", S("<schema/>"), "element 'schema' requires attribute 'id'"},
      {"unknown_attribute", S("<schema id='a' colour='red'/>"),
       "attribute 'colour' invalid for element 'schema'"},
      // Attributes the direct collection does not take, reported in the collector's words.
      {"repeated_attribute", S("<schema id='t' id='u'/>"),
       "attribute 'id' given multiple times for element 'schema'"},
      {"repeated_key_name", key_doc("type='b' name='j'", "<default>true</default>"),
       "attribute 'name' given multiple times for element 'key'"},
      {"key_without_name", S("<schema id='t'><key type='b'><default>true</default></key></schema>"),
       "element 'key' requires attribute 'name'"},
      {"unknown_default_attribute", key_doc("type='b'", "<default lang='x'>true</default>"),
       "attribute 'lang' invalid for element 'default'"},
      {"summary_attribute", key_doc("type='b'", "<default>true</default><summary lang='x'/>"),
       "attribute 'lang' invalid for element 'summary'"},
      {"choice_without_value",
       key_doc("type='as'", "<choices><choice/></choices><default>[]</default>"),
       "element 'choice' requires attribute 'value'"},
      {"value_without_value", S("<enum id='e'><value nick='aa'/></enum>"),
       "element 'value' requires attribute 'value'"},
      {"unknown_schemalist_attribute", "<schemalist colour='red'/>",
       "attribute 'colour' invalid for element 'schemalist'"},
      {"invalid_utf8_after_root", S("<schema id='a'/>") + "<![CDATA[\xff]]>",
       "Invalid UTF-8 encoded text in name — not valid “\xff]]>”"},
      // Schemas
      {"duplicate_schema", S("<schema id='a'/><schema id='a'/>"),
       "<schema id='a'> already specified"},
      // The cache lists its schemas under the empty name, so no schema can take it.
      {"empty_schema_id",
       S("<schema id=''><key name='k' type='b'><default>true</default></key></schema>"),
       "Empty schema ids are not permitted"},
      {"extends_missing", S("<schema id='b' extends='zz'/>"),
       "<schema id='b'> extends not yet existing schema “zz”"},
      {"extends_with_path", S("<schema id='a' path='/a/'/><schema id='b' extends='a'/>"),
       "Cannot extend a schema with a path"},
      {"list_of_missing", S("<schema id='b' list-of='zz'/>"),
       "<schema id='b'> is list of not yet existing schema “zz”"},
      {"list_of_with_path", S("<schema id='a' path='/a/'/><schema id='b' list-of='a'/>"),
       "Cannot be a list of a schema with a path"},
      {"list_extends_path",
       S("<schema id='a'/><schema id='l' list-of='a' path='/l:/'/>"
         "<schema id='b' extends='l' list-of='a'/>"),
       "Cannot extend a schema with a path"},
      {"list_extends_non_list", S("<schema id='a'/><schema id='c' extends='a' list-of='a'/>"),
       "<schema id='c'> is a list, extending <schema id='a'> which is not a list"},
      {"list_of_unrelated",
       S("<schema id='a'/><schema id='x'/><schema id='b' list-of='a'/>"
         "<schema id='c' extends='b' list-of='x'/>"),
       "<schema id='c' list-of='x'> extends <schema id='b' list-of='a'> but “x” does not extend "
       "“a”"},
      // A NaN is outside every range; GVariant's ordering alone lets it through.
      {"nan_default_outside_range",
       key_doc("type='d'", "<range min='0' max='1'/><default>nan</default>"),
       "<default> is not contained in the specified range"},
      // GLib's value parser gives no usable position for a value nested this deep.
      {"deeply_nested_default", key_doc("type='v'", "<default>" + deep_variant(200) + "</default>"),
       "Failed to parse <default> value of type “v”: variant nested too deeply"},
      {"path_no_leading_slash", S("<schema id='a' path='a/'/>"),
       "A path, if given, must begin and end with a slash"},
      {"path_no_trailing_slash", S("<schema id='a' path='/a'/>"),
       "A path, if given, must begin and end with a slash"},
      {"path_empty", S("<schema id='a' path=''/>"),
       "A path, if given, must begin and end with a slash"},
      {"list_path_slash", S("<schema id='a'/><schema id='l' list-of='a' path='/'/>"),
       "The path of a list must end with “:/”"},
      {"inherited_list_path",
       S("<schema id='a'/><schema id='l' list-of='a'/><schema id='b' extends='l' path='/b/'/>"),
       "The path of a list must end with “:/”"},
      {"key_in_list",
       S("<schema id='a'/><schema id='l' list-of='a'><key name='k' "
         "type='b'><default>true</default></key></schema>"),
       "Cannot add keys to a “list-of” schema"},
      {"key_in_inherited_list",
       S("<schema id='a'/><schema id='l' list-of='a'/><schema id='b' extends='l'>"
         "<key name='k' type='b'><default>true</default></key></schema>"),
       "Cannot add keys to a “list-of” schema"},
      // Key names
      {"name_empty",
       S("<schema id='t'><key name='' type='b'><default>true</default></key></schema>"),
       "Empty names are not permitted"},
      {"name_uppercase",
       S("<schema id='t'><key name='Ab' type='b'><default>true</default></key></schema>"),
       "Invalid name “Ab”: names must begin with a lowercase letter"},
      {"name_digit",
       S("<schema id='t'><key name='1a' type='b'><default>true</default></key></schema>"),
       "Invalid name “1a”: names must begin with a lowercase letter"},
      {"name_underscore",
       S("<schema id='t'><key name='a_b' type='b'><default>true</default></key></schema>"),
       "Invalid name “a_b”: invalid character “_”; only lowercase letters, numbers and hyphen "
       "(“-”) are permitted"},
      {"name_double_hyphen",
       S("<schema id='t'><key name='a--b' type='b'><default>true</default></key></schema>"),
       "Invalid name “a--b”: two successive hyphens (“--”) are not permitted"},
      {"name_final_hyphen",
       S("<schema id='t'><key name='ab-' type='b'><default>true</default></key></schema>"),
       "Invalid name “ab-”: the last character may not be a hyphen (“-”)"},
      {"name_too_long",
       S("<schema id='t'><key name='" + long_name +
         "' type='b'><default>true</default></key></schema>"),
       "Invalid name “" + long_name + "”: maximum length is 1024"},
      {"child_name_invalid", S("<schema id='t'><child name='A' schema='x'/></schema>"),
       "Invalid name “A”: names must begin with a lowercase letter"},
      // Keys
      {"duplicate_key",
       S("<schema id='t'><key name='k' type='b'><default>true</default></key>"
         "<key name='k' type='i'><default>1</default></key></schema>"),
       "<key name='k'> already specified"},
      {"shadowing_key",
       S("<schema id='a'><key name='x' type='b'><default>true</default></key></schema>"
         "<schema id='b' extends='a'><key name='x' "
         "type='b'><default>true</default></key></schema>"),
       "<key name='x'> shadows <key name='x'> in <schema id='a'>; use <override> to modify value"},
      {"shadowing_past_override",
       S("<schema id='a'><key name='x' type='b'><default>true</default></key></schema>"
         "<schema id='b' extends='a'><override name='x'>false</override></schema>"
         "<schema id='c' extends='b'><key name='x' "
         "type='b'><default>true</default></key></schema>"),
       "<key name='x'> shadows <key name='x'> in <schema id='a'>; use <override> to modify value"},
      {"no_type", S("<schema id='t'><key name='k'><default>1</default></key></schema>"),
       "Exactly one of “type”, “enum” or “flags” must be specified as an attribute to <key>"},
      {"two_types",
       S(kEnums +
         "<schema id='t'><key name='k' type='s' enum='e'><default>'red'</default></key></schema>"),
       "Exactly one of “type”, “enum” or “flags” must be specified as an attribute to <key>"},
      {"bad_type", key_doc("type='z'", "<default>1</default>"), "Invalid GVariant type string “z”"},
      // GLib's value parser aborted the run on these, or failed without an error.
      {"indefinite_tuple_array", key_doc("type='ar'", "<default>[()]</default>"),
       "The type of a key must be definite, not “ar”"},
      {"indefinite_empty_array", key_doc("type='a*'", "<default>[]</default>"),
       "The type of a key must be definite, not “a*”"},
      {"indefinite_maybe", key_doc("type='m*'", "<default>nothing</default>"),
       "The type of a key must be definite, not “m*”"},
      {"enum_undefined", key_doc("enum='nope'", "<default>'a'</default>"),
       "<enum id='nope'> not (yet) defined."},
      {"flags_undefined",
       key_doc("flags='e'", "<default>[]</default>", kEnums.substr(0, kEnums.find("<flags"))),
       "<flags id='e'> not (yet) defined."},
      {"no_default", key_doc("type='b'", "<summary>s</summary>"),
       "Element <default> is required in <key>"},
      {"text_in_key", key_doc("type='b'", "<default>true</default>stray"),
       "Text may not appear inside <key>"},
      {"text_in_schema", S("<schema id='t'>stray</schema>"), "Text may not appear inside <schema>"},
      {"text_in_choices",
       key_doc("type='s'", "<default>'a'</default><choices>x<choice value='a'/></choices>"),
       "Text may not appear inside <choices>"},
      // Children and overrides
      {"duplicate_child",
       S("<schema id='t'><child name='c' schema='x'/><child name='c' schema='y'/></schema>"),
       "<child name='c'> already specified"},
      {"override_without_extends", S("<schema id='t'><override name='x'>1</override></schema>"),
       "<override> given but schema isn’t extending anything"},
      {"override_missing_key",
       S("<schema id='a'><key name='x' type='b'><default>true</default></key></schema>"
         "<schema id='b' extends='a'><override name='y'>true</override></schema>"),
       "No <key name='y'> to override"},
      {"override_child_entry",
       S("<schema id='a'><child name='c' schema='a'/></schema>"
         "<schema id='b' extends='a'><override name='c/'>'x'</override></schema>"),
       "No <key name='c/'> to override"},
      {"override_twice",
       S("<schema id='a'><key name='x' type='b'><default>true</default></key></schema>"
         "<schema id='b' extends='a'><override name='x'>true</override><override "
         "name='x'>false</override></schema>"),
       "<override name='x'> already specified"},
      {"override_out_of_range",
       S("<schema id='a'><key name='x' type='i'><default>1</default><range min='0' "
         "max='5'/></key></schema>"
         "<schema id='b' extends='a'><override name='x'>9</override></schema>"),
       "<override> is not contained in the specified range"},
      {"override_not_enum_member",
       S(kEnums + "<schema id='a'><key name='x' enum='e'><default>'red'</default></key></schema>"
                  "<schema id='b' extends='a'><override name='x'>'blue'</override></schema>"),
       "<override> is not a valid member of the specified enumerated type"},
      // Types
      {"duplicate_enum",
       S("<enum id='e'><value nick='aa' value='1'/></enum><enum id='e'><value nick='aa' "
         "value='1'/></enum>"),
       "<enum id='e'> already specified"},
      {"duplicate_flags",
       S("<flags id='f'><value nick='aa' value='1'/></flags><flags id='f'><value nick='aa' "
         "value='1'/></flags>"),
       "<flags id='f'> already specified"},
      {"empty_enum", S("<enum id='e'></enum>"), "<enum> must contain at least one <value>"},
      {"flags_only_zero", S("<flags id='f'><value nick='none' value='0'/></flags>"),
       "<flags> must contain at least one <value>"},
      {"nick_short", S("<enum id='e'><value nick='a' value='1'/></enum>"),
       "nick must be a minimum of 2 characters"},
      {"enum_value_too_big", S("<enum id='e'><value nick='aa' value='0x80000000'/></enum>"),
       "Invalid numeric value"},
      {"enum_value_too_small", S("<enum id='e'><value nick='aa' value='-2147483649'/></enum>"),
       "Invalid numeric value"},
      {"value_trailing_text", S("<enum id='e'><value nick='aa' value='12x'/></enum>"),
       "Invalid numeric value"},
      {"flags_negative", S("<flags id='f'><value nick='aa' value='-1'/></flags>"),
       "Invalid numeric value"},
      {"flags_too_big", S("<flags id='f'><value nick='aa' value='0x100000000'/></flags>"),
       "Invalid numeric value"},
      {"duplicate_nick",
       S("<enum id='e'><value nick='aa' value='1'/><value nick='aa' value='2'/></enum>"),
       "<value nick='aa'/> already specified"},
      {"duplicate_value_octal",
       S("<enum id='e'><value nick='aa' value='1'/><value nick='bb' value='01'/></enum>"),
       "value='01' already specified"},
      {"enum_value_unsigned_max",
       S("<enum id='e'><value nick='aa' value='-1'/><value nick='bb' value='0xffffffff'/></enum>"),
       "Invalid numeric value"},
      {"flags_two_bits", S("<flags id='f'><value nick='aa' value='3'/></flags>"),
       "flags values must have at most 1 bit set"},
      {"nick_too_long",
       S("<enum id='e'><value nick='" + std::string(66, 'n') + "' value='1'/></enum>"),
       "“" + std::string(66, 'n') +
           "” is longer than 65 bytes, the most a nick, choice or alias may have"},
      // Defaults and localisation
      {"l10n_unknown", key_doc("type='s'", "<default l10n='bogus'>'a'</default>"),
       "unsupported l10n category: bogus"},
      {"l10n_without_domain", key_doc("type='s'", "<default l10n='messages'>'a'</default>"),
       "l10n requested, but no gettext domain given"},
      {"context_without_l10n",
       S("<schema id='t' gettext-domain='d'><key name='k' type='s'><default "
         "context='c'>'a'</default></key></schema>"),
       "translation context given for value without l10n enabled"},
      {"default_unparsable", key_doc("type='b'", "<default>tru</default>"),
       "Failed to parse <default> value of type “b”: 0-3:unknown keyword"},
      {"default_wrong_type", key_doc("type='i'", "<default>'x'</default>"),
       "Failed to parse <default> value of type “i”: 0-3:can not parse as value of type 'i'"},
      // Ranges
      {"default_out_of_range",
       key_doc("type='i'", "<default>11</default><range min='0' max='10'/>"),
       "<default> is not contained in the specified range"},
      {"range_before_default",
       key_doc("type='i'", "<range min='0' max='10'/><default>-1</default>"),
       "<default> is not contained in the specified range"},
      {"range_twice", key_doc("type='i'", "<range/><range/><default>1</default>"),
       "<range/> already specified for this key"},
      {"range_on_string", key_doc("type='s'", "<range/><default>'a'</default>"),
       "<range> not allowed for keys of type “s”"},
      {"range_on_array", key_doc("type='ai'", "<range/><default>[1]</default>"),
       "<range> not allowed for keys of type “ai”"},
      {"range_inverted", key_doc("type='i'", "<range min='5' max='1'/><default>3</default>"),
       "<range> specified minimum is greater than maximum"},
      {"range_unparsable", key_doc("type='y'", "<range max='256'/><default>3</default>"),
       "0-3:number out of range for type 'y'"},
      // Choices and aliases
      {"choices_on_enum",
       key_doc("enum='e'", "<default>'red'</default><choices><choice value='a'/></choices>",
               kEnums),
       "<choices> cannot be specified for keys tagged as having an enumerated type"},
      {"choices_twice",
       key_doc("type='s'", "<default>'a'</default><choices><choice "
                           "value='a'/></choices><choices><choice value='b'/></choices>"),
       "<choices> already specified for this key"},
      {"choices_on_dict",
       key_doc("type='a{ss}'", "<default>{}</default><choices><choice value='a'/></choices>"),
       "<choices> not allowed for keys of type “a{ss}”"},
      {"choices_on_int",
       key_doc("type='i'", "<default>1</default><choices><choice value='a'/></choices>"),
       "<choices> not allowed for keys of type “i”"},
      {"choices_empty", key_doc("type='s'", "<default>'a'</default><choices></choices>"),
       "<choices> must contain at least one <choice>"},
      {"choice_twice",
       key_doc("type='s'",
               "<default>'a'</default><choices><choice value='a'/><choice value='a'/></choices>"),
       "<choice value='a'/> already given"},
      {"default_not_in_choices",
       key_doc("type='s'", "<default>'z'</default><choices><choice value='a'/></choices>"),
       "<default> contains a string not in <choices>"},
      {"choices_before_default",
       key_doc("type='s'", "<choices><choice value='a'/></choices><default>'z'</default>"),
       "<default> contains a string not in <choices>"},
      {"array_default_not_in_choices",
       key_doc("type='as'", "<choices><choice value='a'/></choices><default>['a','q']</default>"),
       "<default> contains a string not in <choices>"},
      {"default_not_in_enum", key_doc("enum='e'", "<default>'blue'</default>", kEnums),
       "<default> is not a valid member of the specified enumerated type"},
      {"default_not_in_flags", key_doc("flags='f'", "<default>['aa','cc']</default>", kEnums),
       "<default> contains string not in the specified flags type"},
      // Over 255 bytes, the array's offsets are two bytes wide; the stray string is the last.
      {"long_array_default_not_in_choices",
       key_doc("type='as'", "<choices><choice value='choice'/></choices><default>[" +
                                repeated("'choice', ", 40) + "'q']</default>"),
       "<default> contains a string not in <choices>"},
      {"long_flags_default_not_in_flags",
       key_doc("flags='f'", "<default>[" + repeated("'aa', 'bb', ", 60) + "'cc']</default>",
               kEnums),
       "<default> contains string not in the specified flags type"},
      {"aliases_twice",
       key_doc("enum='e'",
               "<default>'red'</default><aliases><alias value='rot' "
               "target='red'/></aliases><aliases><alias value='rouge' target='red'/></aliases>",
               kEnums),
       "<aliases> already specified for this key"},
      {"aliases_on_plain_key",
       key_doc("type='s'",
               "<default>'a'</default><aliases><alias value='b' target='a'/></aliases>"),
       "<aliases> can only be specified for keys with enumerated or flags types or after "
       "<choices>"},
      {"aliases_empty", key_doc("enum='e'", "<default>'red'</default><aliases></aliases>", kEnums),
       "<aliases> must contain at least one <alias>"},
      {"alias_is_member",
       key_doc("enum='e'",
               "<default>'red'</default><aliases><alias value='red' target='green'/></aliases>",
               kEnums),
       "<alias value='red'/> given when “red” is already a member of the enumerated type"},
      {"alias_is_choice",
       key_doc("type='s'", "<default>'a'</default><choices><choice value='a'/><choice "
                           "value='b'/></choices><aliases><alias value='b' target='a'/></aliases>"),
       "<alias value='b'/> given when <choice value='b'/> was already given"},
      {"alias_twice",
       key_doc("enum='e'",
               "<default>'red'</default><aliases><alias value='rot' target='red'/><alias "
               "value='rot' target='green'/></aliases>",
               kEnums),
       "<alias value='rot'/> already specified"},
      {"alias_target_missing_enum",
       key_doc("enum='e'",
               "<default>'red'</default><aliases><alias value='rot' target='zz'/></aliases>",
               kEnums),
       "alias target “zz” is not in enumerated type"},
      {"alias_target_missing_choice",
       key_doc("type='s'",
               "<default>'a'</default><choices><choice value='a'/></choices><aliases><alias "
               "value='b' target='zz'/></aliases>"),
       "alias target “zz” is not in <choices>"},
      {"alias_target_is_alias",
       key_doc("enum='e'",
               "<default>'red'</default><aliases><alias value='rot' target='red'/><alias "
               "value='rood' target='rot'/></aliases>",
               kEnums),
       "alias target “rot” is not in enumerated type"},
      {"default_is_alias",
       key_doc("enum='e'",
               "<aliases><alias value='rot' target='red'/></aliases><default>'rot'</default>",
               kEnums),
       "<default> is not a valid member of the specified enumerated type"},
  };
}

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of BadSchema. Without it a failure would show the struct as raw
// bytes.
void PrintTo(const BadSchema &c, std::ostream *os) {
  *os << c.name;
}

// Holds no state: each case makes its own temporary directories inside the test body, so cases can
// run alone, in any order or in parallel processes.
class BadSchemaTest : public ::testing::TestWithParam<BadSchema> {};

// "<file>:<line>:<column>  <message>.  <tail>\n". Errors raised at an element's start also carry
// the parser's own "Error on line L char C: " prefix, with the same position.
void expect_file_error(const std::string &err, const std::string &file, const std::string &message,
                       const std::string &tail) {
  // Searching backwards from position 0 can match nowhere but at index 0, which makes this a
  // "starts with" test. It has to come first, because the parsing below skips file.size() bytes of
  // `err`. A failed ASSERT leaves this helper only; the calling test carries on.
  ASSERT_EQ(err.rfind(file + ":", 0), 0u) << err;
  // `consumed` starts at 0 and is set by %n only when the scan gets that far.
  int line = -1, column = -1, consumed = 0;
  // The return value counts the two numbers and not %n, hence 2. Blanks in the format swallow the
  // whitespace after the column, so for ":3:13  Element" `consumed` is 7 and points at the E.
  ASSERT_EQ(sscanf(err.c_str() + file.size(), ":%d:%d  %n", &line, &column, &consumed), 2) << err;
  std::string rest = err.substr(file.size() + consumed);
  // Built from the numbers just read, so the parser's own prefix is dropped only when it repeats
  // the same position. A prefix with another line or column stays in `rest` and makes the
  // comparison fail.
  std::string prefix =
      "Error on line " + std::to_string(line) + " char " + std::to_string(column) + ": ";
  if (rest.rfind(prefix, 0) == 0)
    rest = rest.substr(prefix.size());
  // Compares everything that is left, so a second message, a stray GLib warning or a missing
  // newline fails too. That is how callers establish that exactly one error was printed.
  EXPECT_EQ(rest, message + ".  " + tail + "\n");
}

// Runs each bad document twice. The plain run has a valid file beside it and must finish with
// status 0, ignoring the bad one; the strict run has the bad file alone and must stop with status
// 1 and leave no output behind.
TEST_P(BadSchemaTest, IgnoredWithoutStrictFatalWithStrict) {
  const BadSchema &c = GetParam();
  TempDir dir;
  // Files are read in byte order, so "bad" comes before "good". The valid schema is therefore
  // parsed after the error, which shows that the run continues and that nothing left over from the
  // failed file disturbs it.
  std::string bad = dir.file("bad.gschema.xml");
  write_file(bad, c.xml);
  write_file(dir.file("good.gschema.xml"),
             S("<schema id='good'><key name='k' type='b'><default>true</default></key></schema>"));

  RunResult normal = run_prefcast({dir.path()});
  EXPECT_EQ(normal.status, 0);
  EXPECT_EQ(normal.out, "");
  expect_file_error(normal.err, bad, c.message, "This entire file has been ignored.");
  // Fatal on failure, because opening the schema source below needs the cache.
  ASSERT_TRUE(file_exists(dir.file("gschemas.compiled")));

  // The bad file contributes nothing, not even what it declared before the error.
  GSettingsSchemaSource *source = open_schema_source(dir.path());
  ASSERT_NE(source, nullptr);
  // GIO sorts schemas by whether they have a path: those without one are relocatable. 'good' has
  // none and must be the one entry of the second list, while a leaked schema with a path, such as
  // 'a' in extends_with_path, would turn up in the first. Passing FALSE keeps parent sources out,
  // and both arrays belong to the caller.
  gchar **non_relocatable, **relocatable;
  g_settings_schema_source_list_schemas(source, FALSE, &non_relocatable, &relocatable);
  EXPECT_EQ(g_strv_length(non_relocatable), 0u);
  // Fatal on failure, since the next line reads element 0 and an empty list holds just the
  // terminating null.
  ASSERT_EQ(g_strv_length(relocatable), 1u);
  EXPECT_STREQ(relocatable[0], "good");
  g_strfreev(non_relocatable);
  g_strfreev(relocatable);
  g_settings_schema_source_unref(source);

  // A fresh directory, because the first one already holds a cache from the plain run and could
  // not show whether the strict run wrote one.
  TempDir strict_dir;
  std::string strict_bad = strict_dir.file("bad.gschema.xml");
  write_file(strict_bad, c.xml);
  RunResult strict = run_prefcast({"--strict", strict_dir.path()});
  EXPECT_EQ(strict.status, 1);
  expect_file_error(strict.err, strict_bad, c.message, "--strict was specified; exiting.");
  // The input must be the one entry left: neither a cache nor a temporary file may remain after a
  // strict failure.
  EXPECT_EQ(list_dir(strict_dir.path()), std::vector<std::string>{"bad.gschema.xml"});
}

// The lambda turns each row's `name` into the test's suffix, giving names such as
// Rules/BadSchemaTest.IgnoredWithoutStrictFatalWithStrict/top_level. GoogleTest accepts only
// letters, digits and underscores there and insists on unique names, so a hyphen or a repeated
// name in the table stops the whole test program at start-up.
INSTANTIATE_TEST_SUITE_P(Rules, BadSchemaTest, ::testing::ValuesIn(bad_schemas()),
                         [](const auto &info) { return std::string(info.param.name); });

// Documents that must compile silently.
struct GoodSchema {
  // Becomes the test's suffix, under the same naming rules as in BadSchema.
  const char *name;
  std::string xml;
  // Options for this document, given ahead of --strict and the directory. An empty list means the
  // default rules; the any_name rows pass --allow-any-name here.
  std::vector<std::string> args;
};

void PrintTo(const GoodSchema &c, std::ostream *os) {
  *os << c.name;
}

class GoodSchemaTest : public ::testing::TestWithParam<GoodSchema> {};

// The counterpart of BadSchemaTest. It runs with --strict because without it a refused file would
// be ignored and the run would still end with status 0.
TEST_P(GoodSchemaTest, CompilesWithoutMessages) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"), GetParam().xml);
  // A copy, since the parameter itself is const and shared with GoogleTest, while this list grows
  // by two entries.
  auto args = GetParam().args;
  args.push_back("--strict");
  args.push_back(dir.path());
  RunResult r = run_prefcast(args);
  EXPECT_EQ(r.status, 0) << r.err;
  // Checked apart from the status because warnings leave the status at 0 even under --strict, as
  // the Warnings tests show.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(file_exists(dir.file("gschemas.compiled")));
}

// Wraps a boolean key in schema 't' around the name under test. The name goes into a single-quoted
// attribute unescaped, so it must not contain a quote, an ampersand or an opening angle bracket.
std::string named_key(const std::string &name) {
  return S("<schema id='t'><key name='" + name +
           "' type='b'><default>true</default></key></schema>");
}

// Many rows are the accepted side of a limit in bad_schemas: 1024 bytes for a name, 65 for a nick,
// 0x80000000 as a flag although it is too big for an enum. The long arrays pass 255 bytes of
// string data: 40 times "choice" with its terminator is 280, and 60 pairs of 'aa' and 'bb' make
// 360. Other rows show what may coexist: an enum and a flags type with one id, and a key and a
// child with one name, since the child's entry ends in a slash.
INSTANTIATE_TEST_SUITE_P(
    Rules, GoodSchemaTest,
    ::testing::Values(
        GoodSchema{
            "long_array_default_in_choices",
            key_doc("type='as'", "<choices><choice value='choice'/><choice value='x'/></choices>"
                                 "<default>[" +
                                     repeated("'choice', ", 40) + "'x']</default>"),
            {}},
        GoodSchema{"long_flags_default",
                   key_doc("flags='f'",
                           "<default>[" + repeated("'aa', 'bb', ", 60) + "'bb']</default>", kEnums),
                   {}},
        GoodSchema{
            "empty_array_default_with_choices",
            key_doc("type='as'", "<choices><choice value='a'/></choices><default>[]</default>"),
            {}},
        GoodSchema{"one_letter_name", named_key("a"), {}},
        GoodSchema{"hyphen_digit_name", named_key("a-b-1"), {}},
        GoodSchema{"name_of_1024_bytes", named_key(std::string(1024, 'a')), {}},
        GoodSchema{"any_name_uppercase", named_key("Ab"), {"--allow-any-name"}},
        GoodSchema{"any_name_underscore", named_key("a_b"), {"--allow-any-name"}},
        GoodSchema{"any_name_hyphens", named_key("-a--b-"), {"--allow-any-name"}},
        GoodSchema{"any_name_long", named_key(std::string(1025, 'a')), {"--allow-any-name"}},
        // Stored as ".path/", a child entry takes none of the schema's own names.
        GoodSchema{"any_name_child_like_an_entry",
                   S("<schema id='c'/><schema id='t'><child name='.path' schema='c'/></schema>"),
                   {"--allow-any-name"}},
        GoodSchema{"enum_and_flags_share_id",
                   S("<enum id='x'><value nick='aa' value='1'/></enum>"
                     "<flags id='x'><value nick='aa' value='1'/></flags>"
                     "<schema id='t'><key name='e' enum='x'><default>'aa'</default></key>"
                     "<key name='f' flags='x'><default>['aa']</default></key></schema>"),
                   {}},
        GoodSchema{
            "child_and_key_same_name",
            S("<schema id='c'/><schema id='t'><key name='n' type='b'><default>true</default></key>"
              "<child name='n' schema='c'/></schema>"),
            {}},
        GoodSchema{
            "flags_high_bit", S("<flags id='f'><value nick='hi' value='0x80000000'/></flags>"), {}},
        GoodSchema{
            "flags_zero_dropped",
            S("<flags id='f'><value nick='none' value='0'/><value nick='aa' value='1'/></flags>"),
            {}},
        GoodSchema{"enum_extremes",
                   S("<enum id='e'><value nick='lo' value='-2147483648'/><value nick='hi' "
                     "value='0x7fffffff'/>"
                     "<value nick='oct' value='010'/><value nick='empty' value=''/></enum>"),
                   {}},
        GoodSchema{"nick_of_65_bytes",
                   S("<enum id='e'><value nick='" + std::string(65, 'n') + "' value='1'/></enum>"),
                   {}},
        GoodSchema{"override_of_override",
                   S("<schema id='a'><key name='x' type='i'><default>1</default></key></schema>"
                     "<schema id='b' extends='a'><override name='x'>2</override></schema>"
                     "<schema id='c' extends='b'><override name='x'>3</override></schema>"),
                   {}},
        GoodSchema{"qualified_elements_skipped",
                   S("<schema id='t' xmlns:x='urn:x'><x:note x:lang='en'><anything/></x:note>"
                     "<key name='k' type='b' x:extra='1'><default>true</default></key></schema>"),
                   {}},
        GoodSchema{"cdata_default",
                   S("<schema id='t'><key name='k' "
                     "type='s'><default><![CDATA['<a>']]></default></key></schema>"),
                   {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Every type a range may have, at the ends of its own range and of a small one: the bounds are
// in, one past them out, and the largest unsigned values compare as large.
TEST(Ranges, BoundsOfEveryNumericType) {
  // Bounds are kept as text because they are pasted into the XML, and because no single C++
  // integer type holds both the smallest x and the largest t. The last two members are null where
  // the bounds are the limits of the type itself: a value one past them fails to parse, so it
  // never reaches the range check.
  struct Bounds {
    const char *type, *min, *max, *below_min, *above_max;
  };
  // The unsigned rows catch a signed comparison: 4294967295 read as a signed 32-bit number is -1,
  // and so is 18446744073709551615 in 64 bits, which would put either below a minimum of 0. The
  // double row has bounds well inside its type, so it alone supplies values just outside them.
  const Bounds all[] = {
      {"y", "0", "255", nullptr, nullptr},
      {"n", "-32768", "32767", nullptr, nullptr},
      {"q", "0", "65535", nullptr, nullptr},
      {"i", "-2147483648", "2147483647", nullptr, nullptr},
      {"u", "0", "4294967295", nullptr, nullptr},
      {"x", "-9223372036854775808", "9223372036854775807", nullptr, nullptr},
      {"t", "0", "18446744073709551615", nullptr, nullptr},
      {"d", "-1.5", "2.5", "-1.5000001", "2.5000001"},
  };
  const std::string out = "<default> is not contained in the specified range";
  for (const Bounds &b : all) {
    SCOPED_TRACE(b.type);
    const std::string type = std::string("type='") + b.type + "'";
    // Restates the row's bounds explicitly; for the integer types this must behave like the empty
    // range used in two of the cases, where the type's own limits apply.
    const std::string range = std::string("<range min='") + b.min + "' max='" + b.max + "'/>";
    // `inner` is the body of the key, and `in` tells whether the compiler must accept it.
    struct Case {
      std::string inner;
      bool in;
    };
    // The range from 10 to 20 lies inside all eight types and leaves every row's own bounds
    // outside, doubles included (-1.5 and 2.5), so one list serves all types. Ends are inclusive:
    // 10 and 20 pass, 9 and 21 fail, and a range from 20 to 20 still admits 20. The last case has
    // its minimum above its maximum and is refused for the range, not for the default.
    std::vector<Case> cases = {
        {range + "<default>" + b.min + "</default>", true},
        {range + "<default>" + b.max + "</default>", true},
        {"<range/><default>" + std::string(b.max) + "</default>", true},
        {"<range/><default>" + std::string(b.min) + "</default>", true},
        {"<range min='10' max='20'/><default>10</default>", true},
        {"<range min='10' max='20'/><default>20</default>", true},
        {"<range min='10' max='20'/><default>9</default>", false},
        {"<range min='10' max='20'/><default>21</default>", false},
        {"<range min='10' max='20'/><default>" + std::string(b.max) + "</default>", false},
        {"<range min='10' max='20'/><default>" + std::string(b.min) + "</default>", false},
        {"<range min='20' max='20'/><default>20</default>", true},
        {"<range min='21' max='20'/><default>20</default>", false}};
    // Reached for the double row alone, with -1.5000001 and 2.5000001. Both pointers are set
    // together, so testing one covers the other.
    if (b.below_min != nullptr) {
      cases.push_back({range + "<default>" + b.below_min + "</default>", false});
      cases.push_back({range + "<default>" + b.above_max + "</default>", false});
    }
    for (const Case &c : cases) {
      SCOPED_TRACE(c.inner);
      // Made anew for each case, so no run sees an earlier cache. With twelve cases for each of
      // eight types and two extra for doubles, the compiler is started 98 times here.
      TempDir dir;
      write_file(dir.file("a.gschema.xml"), key_doc(type, c.inner));
      RunResult r = run_prefcast({"--strict", dir.path()});
      EXPECT_EQ(r.status, c.in ? 0 : 1) << r.err;
      if (!c.in) {
        // The expected text is picked by looking for min='21', the one inverted range in the list.
        // Another inverted range added to the cases would need to be recognised here too, or it
        // would be checked against the wrong message.
        EXPECT_NE(r.err.find(c.inner.find("min='21'") != std::string::npos
                                 ? "<range> specified minimum is greater than maximum"
                                 : out),
                  std::string::npos)
            << r.err;
      }
    }
  }
}

// A second summary or description is a rule that exists only under --strict. Without it the file
// is not merely ignored with a message, as for other errors, but compiled with nothing printed.
TEST(Summary, RepeatedSummaryAcceptedUnlessStrict) {
  for (const char *element : {"summary", "description"}) {
    TempDir dir;
    std::string file = dir.file("a.gschema.xml");
    std::string e = element;
    write_file(file, S("<schema id='t'><key name='k' type='b'><default>true</default><" + e +
                       ">one</" + e + "><" + e + ">two</" + e + "></key></schema>"));
    RunResult normal = run_prefcast({dir.path()});
    EXPECT_EQ(normal.status, 0);
    EXPECT_EQ(normal.err, "");
    // Removes the cache of the plain run, so the strict run starts from a directory that holds the
    // schema file alone.
    std::remove(dir.file("gschemas.compiled").c_str());
    RunResult strict = run_prefcast({"--strict", dir.path()});
    EXPECT_EQ(strict.status, 1);
    expect_file_error(strict.err, file, "Only one <" + e + "> element allowed inside <key>",
                      "--strict was specified; exiting.");
  }
}

TEST(Summary, ErrorPositionIsTheOffendingElement) {
  TempDir dir;
  std::string file = dir.file("a.gschema.xml");
  write_file(file, "<schemalist>\n  <schema id='t'>\n    <bogus/>\n  </schema>\n</schemalist>\n");
  RunResult r = run_prefcast({dir.path()});
  // Spelled out in full instead of going through expect_file_error, which accepts any position as
  // long as the message is consistent with itself.
  EXPECT_EQ(r.err, file + ":3:13  Error on line 3 char 13: Element <bogus> not allowed inside "
                          "<schema>.  This entire file has been ignored.\n");
}

// GLib's parser reports invalid UTF-8 in CDATA but goes on calling the element handlers, which
// must then stay quiet: one message, no warning about an error set over another.
TEST(Summary, InvalidUtf8InCdataIsReportedOnce) {
  // The stray byte \x9f is a continuation byte with no lead byte. Everything up to the end of the
  // CDATA section is 75 characters long, so the expected column 76 is again the one just past the
  // construct at fault.
  TempDir dir;
  std::string file = dir.file("a.gschema.xml");
  write_file(file, "<schemalist><schema id='p'><key name='a' type='as'><default><![CDATA[[\"\x9f]]>"
                   "</default></key></schema></schemalist>");
  RunResult r = run_prefcast({dir.path()});
  EXPECT_EQ(r.status, 0);
  // Exact equality is what enforces "once": a second report or a warning from GLib would make the
  // text longer.
  EXPECT_EQ(r.err, file +
                       ":1:76  Error on line 1 char 76: Invalid UTF-8 encoded text in name — not "
                       "valid “[\"\x9f]]>”.  This entire file has been ignored.\n");
  RunResult strict = run_prefcast({"--strict", dir.path()});
  EXPECT_EQ(strict.status, 1);
  // Setting an error over one already set makes GLib print a warning with this tag, so its absence
  // shows that the handlers stayed quiet after the first error in strict mode too.
  EXPECT_EQ(strict.err.find("GLib-WARNING"), std::string::npos) << strict.err;

  // The parser is stopped there: left to go on into a broken element name it loses memory, which
  // the sanitizer build reports as a failed run.
  write_file(file, "<schemalist><schema id='p'><key name='a' type='s'><default><![CDATA[\"\xdf]]>"
                   "</default></key><\xb3s:x>\n");
  // The section now ends one character earlier, because the type is 's' instead of 'as' and the
  // text lacks its bracket but gains nothing else: 73 characters, hence column 74. The broken
  // element name after it must not produce a message of its own.
  r = run_prefcast({dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, file +
                       ":1:74  Error on line 1 char 74: Invalid UTF-8 encoded text in name — not "
                       "valid “\"\xdf]]>”.  This entire file has been ignored.\n");
}

// Left to go on after invalid UTF-8 in CDATA, GLib's parser enters an ignored qualified element
// and is then freed with it still open: a GLib-CRITICAL (fatal with fatal-criticals) and a leak.
TEST(Summary, InvalidUtf8InCdataBeforeAQualifiedElementGivesOnlyOurMessage) {
  TempDir dir;
  std::string file = dir.file("a.gschema.xml");
  // Sixteen bytes: thirteen for the CDATA section with its one invalid byte, three for the element
  // whose name is just a colon. The error is therefore expected at column 14, before that element
  // is entered.
  write_file(file, std::string("<![CDATA[\xff]]><:>", 16));
  const std::string expected = file +
                               ":1:14  Error on line 1 char 14: Invalid UTF-8 encoded text in name "
                               "— not valid “\xff]]>”.  This entire file has been ignored.\n";
  // With fatal-criticals GLib aborts at the first critical message, so the status check would
  // notice one. In the other run such a message would merely be printed, and the exact comparison
  // of standard error would notice it.
  for (const char *debug : {"", "fatal-criticals"}) {
    SCOPED_TRACE(debug);
    RunResult r = run_prefcast({dir.path()}, {{"G_DEBUG", debug}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
  }
}

// The same stop wherever the section is, and whatever '!' comes before it (comments, an
// earlier section, markup that only starts like one).
TEST(Summary, InvalidUtf8InCdataStopsTheParseAfterOtherBangs) {
  // Each prefix is legal markup that contains an exclamation mark, and some look like the start of
  // a section without being one. Stopping at the right place needs the comments and valid sections
  // before it to be passed over correctly.
  TempDir dir;
  std::string file = dir.file("a.gschema.xml");
  // The list holds C strings, and each is converted to a std::string of its own for one pass of
  // the loop.
  for (const std::string prefix :
       {"<!--wow!-->", "<!-- a<!b <![CDAT -->", "<![CDATA[  ]]>", "<!--!--><![CDATA[]]><!---->"}) {
    SCOPED_TRACE(prefix);
    write_file(file, prefix + std::string("<![CDATA[\xff]]><:>", 16));
    RunResult r = run_prefcast({dir.path()}, {{"G_DEBUG", "fatal-criticals"}});
    EXPECT_EQ(r.status, 0);
    // The prefixes are ASCII and on one line, so their byte count equals their width in
    // characters. For "<!--wow!-->", which is 11 long, the error moves from column 14 to 25.
    EXPECT_EQ(r.err, file + ":1:" + std::to_string(14 + prefix.size()) + "  Error on line 1 char " +
                         std::to_string(14 + prefix.size()) +
                         ": Invalid UTF-8 encoded text in name — not valid “\xff]]>”.  This "
                         "entire file has been ignored.\n");
  }
}

// A warning is not an error: even under --strict the status stays 0 and the cache is written. The
// path is otherwise valid, beginning and ending with a slash, so the deprecation text is all that
// may be printed.
TEST(Warnings, DeprecatedPathsWarnButCompile) {
  for (const char *prefix : {"/apps/", "/desktop/", "/system/"}) {
    TempDir dir;
    std::string path = std::string(prefix) + "x/";
    write_file(dir.file("a.gschema.xml"), S("<schema id='t' path='" + path + "'/>"));
    RunResult r = run_prefcast({"--strict", dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: Schema “t” has path “" + path +
                         "”.  Paths starting with “/apps/”, “/desktop/” or “/system/” are "
                         "deprecated.\n");
    EXPECT_TRUE(file_exists(dir.file("gschemas.compiled")));
  }
}

TEST(Warnings, UndefinedChildSchemaWarnsAndIsWritten) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"),
             S("<schema id='t'><child name='c' schema='missing'/></schema>"));
  // Strict on purpose of the check: an unknown child schema must not become fatal, unlike an
  // unknown schema named in extends or list-of, which is refused while parsing.
  RunResult r = run_prefcast({"--strict", dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Warning: undefined reference to <schema id='missing'/>\n");
  RunResult dry = run_prefcast({"--dry-run", dir.path()});
  EXPECT_EQ(dry.err, ""); // the reference is checked while writing
}

// Pins the order of the warnings, which is the reverse of sorted order at both levels. org.b comes
// before org.a; within org.b, x (m3) precedes w (m4), and within org.a, d (m2) precedes c (m1).
// The child e prints nothing because org.b exists, although it is declared after the reference.
TEST(Warnings, UndefinedChildSchemasWarnByDescendingSchemaThenName) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"),
             S("<schema id='org.a'><child name='c' schema='m1'/><child name='d' schema='m2'/>"
               "<child name='e' schema='org.b'/></schema>"
               "<schema id='org.b'><child name='x' schema='m3'/><child name='w' schema='m4'/>"
               "</schema>"));
  RunResult r = run_prefcast({dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Warning: undefined reference to <schema id='m3'/>\n"
                   "Warning: undefined reference to <schema id='m4'/>\n"
                   "Warning: undefined reference to <schema id='m2'/>\n"
                   "Warning: undefined reference to <schema id='m1'/>\n");
}

TEST(Warnings, ReservedNamesRefusedEvenWithAnyName) {
  TempDir dir;
  std::string file = dir.file("a.gschema.xml");
  write_file(file, S("<schema id='t' path='/t/'><key name='.path' "
                     "type='s'><default>'x'</default></key></schema>"));
  RunResult r = run_prefcast({"--allow-any-name", "--strict", dir.path()});
  EXPECT_EQ(r.status, 1);
  expect_file_error(r.err, file,
                    "Invalid name “.path”: the name is reserved for the schema’s own entries",
                    "--strict was specified; exiting.");
  write_file(file, S("<schema id='t'><key name='' type='s'><default>'x'</default></key></schema>"));
  r = run_prefcast({"--allow-any-name", "--strict", dir.path()});
  EXPECT_EQ(r.status, 1);
  expect_file_error(r.err, file, "Empty names are not permitted",
                    "--strict was specified; exiting.");
}

// ---- Command line ----

TEST(CommandLine, Version) {
  // The version goes to standard output and is written here as a literal, so this line has to
  // change together with the version the program reports.
  RunResult r = run_prefcast({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2.82.4\n");
  EXPECT_EQ(r.err, "");
}

// No argument, two directories and a lone option must all give the same refusal. The two
// directories exist, so it can only be their number that is wrong, and the third list shows that
// an option does not count as a directory.
TEST(CommandLine, DirectoryCount) {
  TempDir a, b;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {a.path(), b.path()}, {"--strict"}}) {
    RunResult r = run_prefcast(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "You should give exactly one directory name\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, BadOption) {
  // The directory named here need not exist: option parsing fails first, and the exact comparison
  // shows that no second complaint about "dir" follows.
  RunResult r = run_prefcast({"--bogus", "dir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown option --bogus\n");
}

// Looks for pieces of the help text and leaves its layout free. The program description is the
// exception, since its line breaks are part of the string searched for.
TEST(CommandLine, HelpListsTheOptions) {
  RunResult r = run_prefcast({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("DIRECTORY"), std::string::npos);
  EXPECT_NE(r.out.find("Compile all GSettings schema files into a schema cache.\n"
                       "Schema files are required to have the extension .gschema.xml,\n"
                       "and the cache file is called gschemas.compiled."),
            std::string::npos);
  for (const char *text :
       {"--targetdir=DIRECTORY", "Where to store the gschemas.compiled file", "--strict",
        "Abort on any errors in schemas", "--dry-run", "Do not write the gschema.compiled file",
        "--allow-any-name", "Do not enforce key name restrictions", "--version",
        "Show program version and exit"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  // Both options work, as the SchemaFiles tests show, but the help must not mention them.
  EXPECT_EQ(r.out.find("--schema-file"), std::string::npos);
  EXPECT_EQ(r.out.find("--override-file"), std::string::npos);
}

TEST(CommandLine, MissingDirectory) {
  TempDir dir;
  std::string missing = dir.file("nope");
  RunResult r = run_prefcast({missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error opening directory “" + missing + "”: No such file or directory\n");
}

// ---- Discovery ----

TEST(Discovery, NoSchemaFilesRemovesAnOldCacheOnce) {
  TempDir dir;
  write_file(dir.file("gschemas.compiled"), "old");
  write_file(dir.file("notes.txt"), "not a schema");
  // An override file alone does not count as a schema file, so the directory is still treated as
  // empty and its old cache removed.
  write_file(dir.file("x.gschema.override"), "[x]\nk=1\n");
  RunResult first = run_prefcast({dir.path()});
  EXPECT_EQ(first.status, 0);
  // The notice goes to standard output and the status is 0: having nothing to compile is not an
  // error.
  EXPECT_EQ(first.out, "No schema files found: removed existing output file.\n");
  EXPECT_EQ(first.err, "");
  EXPECT_FALSE(file_exists(dir.file("gschemas.compiled")));
  // The same directory again, now without a cache, which must select the other wording.
  RunResult second = run_prefcast({dir.path()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "No schema files found: doing nothing.\n");
}

// A dry run must not delete either. It prints the text for "nothing to remove" although an old
// cache is there, and the file's content has to survive.
TEST(Discovery, DryRunKeepsAnOldCacheWhenNoSchemaFiles) {
  TempDir dir;
  write_file(dir.file("gschemas.compiled"), "old");
  RunResult r = run_prefcast({"--dry-run", dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No schema files found: doing nothing.\n");
  EXPECT_EQ(read_file(dir.file("gschemas.compiled")), "old");
}

// By name alone a.gschema.xml would be read before z.enums.xml, and its key would refer to an enum
// not yet defined. The strict run passes only if files ending in .enums.xml are taken first.
TEST(Discovery, EnumFilesAreParsedFirst) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"),
             S("<schema id='t'><key name='k' enum='z.E'><default>'on'</default></key></schema>"));
  write_file(dir.file("z.enums.xml"), S("<enum id='z.E'><value nick='on' value='1'/></enum>"));
  RunResult r = run_prefcast({"--strict", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(Discovery, FilesAreParsedInByteOrder) {
  // "B" sorts before "a": the second declaration of the id is the one refused.
  TempDir dir;
  // Both files declare the same id, so the one named in the error is the one read second. In ASCII
  // "B" is 0x42 and "a" is 0x61; an order that ignores case would blame the other file.
  write_file(dir.file("a.gschema.xml"), S("<schema id='t'/>"));
  write_file(dir.file("B.gschema.xml"), S("<schema id='t'/>"));
  RunResult r = run_prefcast({dir.path()});
  EXPECT_EQ(r.status, 0);
  expect_file_error(r.err, dir.file("a.gschema.xml"), "<schema id='t'> already specified",
                    "This entire file has been ignored.");
}

// Schemas are shared across files: `derived` extends a schema, and overrides a key, declared in a
// file that sorts before its own. With the two file names exchanged the reference would be to a
// schema that does not exist yet.
TEST(Discovery, LaterFilesSeeEarlierDeclarations) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"),
             S("<schema id='base'><key name='k' type='i'><default>1</default></key></schema>"));
  write_file(dir.file("b.gschema.xml"),
             S("<schema id='derived' extends='base'><override name='k'>2</override></schema>"));
  RunResult r = run_prefcast({"--strict", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A file that cannot be read is treated differently from one that cannot be parsed: it is reported
// and passed over even under --strict, and the rest is compiled.
TEST(Discovery, UnreadableSchemaFileIsSkippedEvenWhenStrict) {
  TempDir dir;
  std::string odd = dir.file("dir.gschema.xml");
  // A directory with the name of a schema file: it is found by its name, and reading it then
  // fails. The message has no line and column, which is why it is compared directly and not
  // through expect_file_error.
  g_mkdir(odd.c_str(), 0755);
  write_file(dir.file("good.gschema.xml"), S("<schema id='good'/>"));
  RunResult r = run_prefcast({"--strict", dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Error reading file “" + odd + "”: Is a directory\n");
  EXPECT_TRUE(file_exists(dir.file("gschemas.compiled")));
}

// A FIFO named like a schema file has no writer: it must read as empty, not wait for one.
TEST(Discovery, FifoSchemaFileDoesNotBlock) {
  // Opening a FIFO for reading normally waits until somebody opens it for writing, and here nobody
  // does.
  TempDir dir;
  const std::string fifo = dir.file("a.gschema.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  write_file(dir.file("b.gschema.xml"),
             S("<schema id='b'><key name='k' type='i'><default>2</default></key></schema>"));
  RunOptions opts;
  opts.args = {dir.path()};
  // Turns a hang into a failed test after 20 seconds. run_tool is called directly because this
  // limit has to be set through RunOptions.
  opts.timeout_seconds = 20;
  RunResult r = run_tool("prefcast", opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, fifo + ":1:1  Error on line 1 char 1: Document was empty or contained only "
                          "whitespace.  This entire file has been ignored.\n");
  // Shows that the run went on to the next file after the FIFO had been read as an empty document.
  EXPECT_EQ(gio_default(dir.path(), "b", "k"), "2");
}

// ---- Cache file safety ----

TEST(Cache, StrictFailureLeavesTheOldCacheUntouched) {
  // Provokes two strict failures, one from a schema file and one from an override file, with a
  // valid cache in place. After each the cache must have the same bytes as before.
  TempDir dir;
  write_file(dir.file("a.gschema.xml"), S("<schema id='a'/>"));
  ASSERT_EQ(run_prefcast({dir.path()}).status, 0);
  // Reference copy of the first, successful cache; both failures are compared with it.
  std::string before = read_file(dir.file("gschemas.compiled"));
  write_file(dir.file("b.gschema.xml"), S("<schema id='b'><bogus/></schema>"));
  RunResult r = run_prefcast({"--strict", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir.file("gschemas.compiled")), before);
  // The broken schema goes away first, so that the second failure can come from nothing but the
  // override file and its unknown key.
  std::remove(dir.file("b.gschema.xml").c_str());
  write_file(dir.file("x.gschema.override"), "[a]\nnope=1\n");
  r = run_prefcast({"--strict", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir.file("gschemas.compiled")), before);
  // A full listing, so a temporary file left behind by either failed run would show up as an extra
  // entry.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"a.gschema.xml", "gschemas.compiled", "x.gschema.override"}));
}

// Parsing and checking run as usual in a dry run, and only the writing is left out. The child of
// schema 'a' refers to an unknown schema, but that warning belongs to the write step;
// expect_file_error compares the whole of standard error and would fail if it appeared.
TEST(Cache, DryRunReportsErrorsAndWritesNothing) {
  TempDir dir;
  std::string bad = dir.file("b.gschema.xml");
  write_file(dir.file("a.gschema.xml"),
             S("<schema id='a'><child name='c' schema='gone'/></schema>"));
  write_file(bad, S("<schema id='b'><bogus/></schema>"));
  RunResult r = run_prefcast({"--dry-run", dir.path()});
  EXPECT_EQ(r.status, 0);
  expect_file_error(r.err, bad, "Element <bogus> not allowed inside <schema>",
                    "This entire file has been ignored.");
  EXPECT_FALSE(file_exists(dir.file("gschemas.compiled")));
  // Together the two options make a check-only run whose status tells whether the schemas are
  // valid.
  r = run_prefcast({"--dry-run", "--strict", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir.file("gschemas.compiled")));
}

TEST(Cache, UnwritableTargetGivesTheWriteErrorAndStatus1) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"), S("<schema id='a'/>"));
  // Several levels are absent, and the program must report this and not create them.
  std::string missing = dir.file("no/such/dir");
  RunResult r = run_prefcast({"--targetdir", missing, dir.path()});
  EXPECT_EQ(r.status, 1);
  // The name in the message goes on after "gschemas.compiled." with a suffix that differs from run
  // to run, because a temporary file is created first. So only the start and the end of the
  // message are compared.
  EXPECT_EQ(r.err.rfind("Failed to create file “" + missing + "/gschemas.compiled.", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("”: No such file or directory\n"), std::string::npos) << r.err;

  // The cache path is taken by a directory: the write fails and its temporary file is gone.
  TempDir target;
  // A file cannot be renamed over a directory, so here the temporary file is written successfully
  // and the last step fails. The file inside the directory shows that its content is not touched.
  g_mkdir(target.file("gschemas.compiled").c_str(), 0755);
  write_file(target.file("gschemas.compiled/keep"), "x");
  r = run_prefcast({"--targetdir", target.path(), dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to rename file"), std::string::npos) << r.err;
  // Nothing but the directory may remain, so the temporary file has to be removed on this path as
  // well.
  EXPECT_EQ(list_dir(target.path()), std::vector<std::string>{"gschemas.compiled"});
  EXPECT_EQ(read_file(target.file("gschemas.compiled/keep")), "x");
}

// Unlike the strict failures above, this error arises after all schemas were accepted, while the
// cache is being produced. It gives status 1 without --strict.
TEST(Cache, FailedWriteLeavesTheOldCacheUntouched) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"), S("<schema id='a'/>"));
  ASSERT_EQ(run_prefcast({dir.path()}).status, 0);
  std::string before = read_file(dir.file("gschemas.compiled"));
  // An id longer than a gvdb key fragment can hold makes the write itself fail.
  write_file(dir.file("b.gschema.xml"), S("<schema id='" + std::string(70000, 'b') + "'/>"));
  RunResult r = run_prefcast({dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(read_file(dir.file("gschemas.compiled")), before);
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"a.gschema.xml", "b.gschema.xml", "gschemas.compiled"}));
}

// Key names of any length with --allow-any-name, among short ones: GIO finds every key while
// the names fit a gvdb key fragment, and the write fails, saying which, when one does not.
TEST(Cache, VeryLongKeyNamesAmongShortOnes) {
  // One length on each side of the limit of 65535 bytes. The name needs --allow-any-name, being
  // far longer than 1024.
  for (const gsize length : {60000, 70000}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string name(length, 'k');
    write_file(dir.file("a.gschema.xml"),
               S("<schema id='t'><key name='a' type='b'><default>true</default></key><key name='" +
                 name + "' type='i'><default>7</default></key><key name='b' type='i'><default>2" +
                 "</default></key></schema>"));
    RunResult r = run_prefcast({"--allow-any-name", dir.path()});
    if (length < 65536) {
      ASSERT_EQ(r.status, 0) << r.err;
      // The short keys are declared before and after the long one, and both are looked up, so an
      // entry that disturbed its neighbours in the table would be noticed.
      EXPECT_EQ(gio_default(dir.path(), "t", "a"), "true");
      EXPECT_EQ(gio_default(dir.path(), "t", name.c_str()), "7");
      EXPECT_EQ(gio_default(dir.path(), "t", "b"), "2");
    } else {
      EXPECT_EQ(r.status, 1);
      // The message repeats the length from the loop and the first 40 characters of the name,
      // followed by dots. It carries no file name or position, since it comes from writing the
      // cache and not from parsing.
      EXPECT_EQ(r.err, "gvdb key fragment too long (70000 bytes, the format allows at most "
                       "65535): \"" +
                           std::string(40, 'k') + "...\"\n");
      EXPECT_FALSE(file_exists(dir.file("gschemas.compiled")));
    }
  }
}

// The first run creates the cache and the other two replace it, so both paths are covered by the
// final listing.
TEST(Cache, RunsLeaveNoTemporaryFiles) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"), S("<schema id='a'/>"));
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(run_prefcast({dir.path()}).status, 0);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.gschema.xml", "gschemas.compiled"}));
}

// A cache path that is a symbolic link, a FIFO or a device: the link is followed and kept, the
// FIFO and the device are written in place and stay what they are.
TEST(Cache, SpecialCachePathsAreWrittenThroughNotReplaced) {
  // Takes one target path through three kinds of file in turn, unlinking it in between. `real`
  // holds the file behind the link, and `target` the special file itself.
  TempDir dir, target, real;
  write_file(dir.file("a.gschema.xml"), S("<schema id='a'/>"));
  ASSERT_EQ(run_prefcast({"--targetdir", real.path(), dir.path()}).status, 0);
  // Reference bytes from an ordinary run. The file is then overwritten with "old", so finding
  // these bytes again later proves that a run wrote them through the link.
  const std::string cache = read_file(real.file("gschemas.compiled"));
  write_file(real.file("gschemas.compiled"), "old");
  std::string path = target.file("gschemas.compiled");
  // Uses lstat, which describes the link itself; stat would follow it and report a regular file.
  // The mask keeps the file type and drops the permission bits.
  auto kind_of = [](const std::string &p) {
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    return st.st_mode & S_IFMT;
  };

  ASSERT_EQ(symlink(real.file("gschemas.compiled").c_str(), path.c_str()), 0);
  RunResult r = run_prefcast({"--targetdir", target.path(), dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kind_of(path), mode_t(S_IFLNK));
  // Wrapped in EXPECT_TRUE, so a mismatch does not print two binary files.
  EXPECT_TRUE(read_file(real.file("gschemas.compiled")) == cache);
  // The directory behind the link must not keep a temporary file either.
  EXPECT_EQ(list_dir(real.path()), std::vector<std::string>{"gschemas.compiled"});
  g_unlink(path.c_str());

  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  // The reader has to exist before the program starts, because opening a FIFO for writing waits
  // for a reader. finish() is called after the run and gives back what came through, which must be
  // the complete cache.
  FifoReader reader(path);
  r = run_prefcast({"--targetdir", target.path(), dir.path()});
  std::string received = reader.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(received == cache);
  EXPECT_EQ(kind_of(path), mode_t(S_IFIFO));
  g_unlink(path.c_str());

  // Creating a device node needs a privilege that ordinary users lack, and without it the test
  // ends here. Writes to this device fail with "No space left on device", which covers a failure
  // in the middle of writing in place.
  ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  r = run_prefcast({"--targetdir", target.path(), dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Failed to write file “" + path + "”: write() failed: No space left on device\n");
  // After the failed write the node must still be there: cleaning up applies to temporary files,
  // not to a special file the program did not create.
  EXPECT_EQ(kind_of(path), mode_t(S_IFCHR));
  EXPECT_EQ(list_dir(target.path()), std::vector<std::string>{"gschemas.compiled"});
}

TEST(Cache, TargetdirReceivesTheCache) {
  TempDir dir, target;
  write_file(dir.file("a.gschema.xml"), S("<schema id='a'/>"));
  // Gives the option and its value as one argument; other tests pass them as two, so both forms
  // are covered.
  RunResult r = run_prefcast({"--targetdir=" + target.path(), dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(target.file("gschemas.compiled")));
  EXPECT_FALSE(file_exists(dir.file("gschemas.compiled")));
}

// ---- Explicit file lists ----

TEST(SchemaFiles, GivenFilesInGivenOrder) {
  // With --schema-file no directory is scanned. The file ignored.gschema.xml would raise an error
  // if read, and the exact check of the message shows that it is not.
  TempDir dir, target;
  // Given in this order the enum comes second, so the key cannot use it.
  write_file(dir.file("s.gschema.xml"),
             S("<schema id='t'><key name='k' enum='E'><default>'on'</default></key></schema>"));
  write_file(dir.file("e.enums.xml"), S("<enum id='E'><value nick='on' value='1'/></enum>"));
  write_file(dir.file("ignored.gschema.xml"), S("<schema id='ignored'><bogus/></schema>"));
  RunResult r =
      run_prefcast({"--schema-file=" + dir.file("s.gschema.xml"),
                    "--schema-file=" + dir.file("e.enums.xml"), "--targetdir", target.path()});
  EXPECT_EQ(r.status, 0);
  expect_file_error(r.err, dir.file("s.gschema.xml"), "<enum id='E'> not (yet) defined.",
                    "This entire file has been ignored.");
  // The same two files in the opposite order now succeed. The directory is given as a plain
  // argument here, and with explicit files it names the place for the cache, not a place to
  // search.
  r = run_prefcast({"--schema-file=" + dir.file("e.enums.xml"),
                    "--schema-file=" + dir.file("s.gschema.xml"), target.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(file_exists(target.file("gschemas.compiled")));
}

TEST(SchemaFiles, WithoutAnyDirectoryTheWriteFails) {
  TempDir dir, cwd;
  write_file(dir.file("a.gschema.xml"), S("<schema id='a'/>"));
  RunOptions opts;
  opts.args = {"--schema-file", dir.file("a.gschema.xml")};
  // An empty working directory of its own, so the listing further down can show that no cache
  // lands there by default.
  opts.cwd = cwd.path();
  RunResult r = run_tool("prefcast", opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{});
  // Reuses the arguments with one more option: a dry run writes nothing and so needs no directory
  // at all.
  opts.args.push_back("--dry-run");
  r = run_tool("prefcast", opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// b is given first and sets 3, then a sets 2, and the later file wins. Sorting the files by name
// would apply a first and leave 3, so the result 2 shows that the given order is kept.
TEST(SchemaFiles, OverrideFilesApplyInTheGivenOrder) {
  TempDir dir, target;
  write_file(dir.file("s.gschema.xml"),
             S("<schema id='t'><key name='k' type='i'><default>1</default></key></schema>"));
  write_file(dir.file("a.gschema.override"), "[t]\nk=2\n");
  write_file(dir.file("b.gschema.override"), "[t]\nk=3\n");
  RunResult r = run_prefcast({"--schema-file", dir.file("s.gschema.xml"), "--override-file",
                              dir.file("b.gschema.override"), "--override-file",
                              dir.file("a.gschema.override"), target.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gio_default(target.path(), "t", "k"), "2");
}

// When a directory is scanned, its own override files are used and the option is ignored: the key
// ends up as 5, not 9.
TEST(Discovery, OverrideFileOptionHasNoEffectWhenScanning) {
  TempDir dir, elsewhere;
  write_file(dir.file("s.gschema.xml"),
             S("<schema id='t'><key name='k' type='i'><default>1</default></key></schema>"));
  write_file(dir.file("a.gschema.override"), "[t]\nk=5\n");
  write_file(elsewhere.file("x.gschema.override"), "[t]\nk=9\n");
  RunResult r = run_prefcast({"--override-file", elsewhere.file("x.gschema.override"), dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gio_default(dir.path(), "t", "k"), "5");
}

// The error is in the last schema of b.gschema.xml, after an enum and a complete schema b1. Both
// have to be taken back along with it, while the files before and after are compiled as usual.
TEST(Discovery, FailedFileContributesNothingButOthersCompile) {
  TempDir dir;
  write_file(dir.file("a.gschema.xml"),
             S("<schema id='a'><key name='k' type='i'><default>1</default></key></schema>"));
  write_file(dir.file("b.gschema.xml"), S("<enum id='E'><value nick='on' value='1'/></enum><schema "
                                          "id='b1'/><schema id='b2'><bogus/></schema>"));
  write_file(dir.file("c.gschema.xml"),
             S("<schema id='c'><key name='k' type='i'><default>3</default></key></schema>"));
  RunResult r = run_prefcast({dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gio_default(dir.path(), "a", "k"), "1");
  EXPECT_EQ(gio_default(dir.path(), "c", "k"), "3");
  GSettingsSchemaSource *source = open_schema_source(dir.path());
  ASSERT_NE(source, nullptr);
  // The lookup returns null for an id the source does not hold; FALSE keeps it from asking parent
  // sources.
  for (const char *id : {"b1", "b2"})
    EXPECT_EQ(g_settings_schema_source_lookup(source, id, FALSE), nullptr) << id;
  g_settings_schema_source_unref(source);
  // The enum went with its file: a later file cannot use it.
  write_file(dir.file("d.gschema.xml"),
             S("<schema id='d'><key name='k' enum='E'><default>'on'</default></key></schema>"));
  r = run_prefcast({dir.path()});
  // A search and not an exact comparison, because b.gschema.xml is still there and reports its own
  // error in the same run.
  EXPECT_NE(r.err.find("<enum id='E'> not (yet) defined."), std::string::npos) << r.err;
}

// ---- Override files ----

const std::string kOverrideSchema =
    S("<enum id='E'><value nick='red' value='1'/><value nick='green' value='2'/></enum>"
      "<schema id='t' gettext-domain='d'>"
      "<key name='num' type='i'><default>5</default><range min='0' max='10'/></key>"
      "<key name='color' enum='E'><default>'red'</default></key>"
      "<key name='word' type='s'><choices><choice value='a'/><choice "
      "value='b'/></choices><default>'a'</default></key>"
      "<key name='title' type='s'><default l10n='messages'>'Hi'</default></key>"
      "<key name='ratio' type='d'><default>0.5</default><range min='0' max='1'/></key>"
      "<key name='any' type='v'><default>&lt;1&gt;</default></key>"
      "<child name='sub' schema='base'/>"
      "</schema>"
      "<schema id='base'><key name='inherited' type='b'><default>true</default></key></schema>"
      "<schema id='derived' extends='base'/>");

// One key file entry tried against kOverrideSchema, with the complete text expected from a plain
// and from a strict run, both without the final newline.
struct OverrideCase {
  const char *name;
  // Header of the group: a schema id, optionally followed by a colon and the name of a desktop to
  // which the values are limited.
  std::string group;
  std::string line;
  std::string normal; // the message without --strict; empty when accepted
  // Empty when the entry is accepted under --strict as well; the test then expects status 0.
  std::string strict;
};

// A function and not a constant, because the messages contain the path of the override file, which
// differs for each temporary directory.
std::vector<OverrideCase> override_cases(const std::string &file) {
  // Adds the typographic quotes that the messages put around the path.
  auto q = [](const std::string &s) { return "“" + s + "”"; };
  // Keys are looked up among the schema's own: one inherited by `derived` counts as unknown, and
  // so does the child entry sub/. The range of num is 0 to 10, so 11 and -1 are refused and 10
  // passes. The localized title may be overridden in group t but not for one desktop. A group for
  // an unknown schema is skipped without a word, even under --strict.
  return {
      {"unknown_key", "t", "nope=1",
       "No such key “nope” in schema “t” as specified in override file " + q(file) +
           "; ignoring override for this key.",
       "No such key “nope” in schema “t” as specified in override file " + q(file) +
           " and --strict was specified; exiting."},
      {"inherited_key", "derived", "inherited=false",
       "No such key “inherited” in schema “derived” as specified in override file " + q(file) +
           "; ignoring override for this key.",
       "No such key “inherited” in schema “derived” as specified in override file " + q(file) +
           " and --strict was specified; exiting."},
      {"child_entry", "t", "sub/='x'",
       "No such key “sub/” in schema “t” as specified in override file " + q(file) +
           "; ignoring override for this key.",
       "No such key “sub/” in schema “t” as specified in override file " + q(file) +
           " and --strict was specified; exiting."},
      {"localized_per_desktop", "t:GNOME", "title='x'",
       "Cannot provide per-desktop overrides for localized key “title” in schema “t:GNOME” "
       "(override file " +
           q(file) + "); ignoring override for this key.",
       "Cannot provide per-desktop overrides for localized key “title” in schema “t:GNOME” "
       "(override file " +
           q(file) + ") and --strict was specified; exiting."},
      {"unparsable", "t", "num='x'",
       "Error parsing key “num” in schema “t” as specified in override file " + q(file) +
           ": 0-3:can not parse as value of type 'i'. Ignoring override for this key.",
       "Error parsing key “num” in schema “t” as specified in override file " + q(file) +
           ": 0-3:can not parse as value of type 'i'. --strict was specified; exiting."},
      {"out_of_range", "t", "num=11",
       "Override for key “num” in schema “t” in override file " + q(file) +
           " is outside the range given in the schema; ignoring override for this key.",
       "Override for key “num” in schema “t” in override file " + q(file) +
           " is outside the range given in the schema and --strict was specified; exiting."},
      {"below_range_per_desktop", "t:KDE", "num=-1",
       "Override for key “num” in schema “t:KDE” in override file " + q(file) +
           " is outside the range given in the schema; ignoring override for this key.",
       "Override for key “num” in schema “t:KDE” in override file " + q(file) +
           " is outside the range given in the schema and --strict was specified; exiting."},
      {"nan_outside_range", "t", "ratio=nan",
       "Override for key “ratio” in schema “t” in override file " + q(file) +
           " is outside the range given in the schema; ignoring override for this key.",
       "Override for key “ratio” in schema “t” in override file " + q(file) +
           " is outside the range given in the schema and --strict was specified; exiting."},
      {"nested_too_deeply", "t", "any=" + std::string(200, '<') + "1" + std::string(200, '>'),
       "Error parsing key “any” in schema “t” as specified in override file " + q(file) +
           ": variant nested too deeply. Ignoring override for this key.",
       "Error parsing key “any” in schema “t” as specified in override file " + q(file) +
           ": variant nested too deeply. --strict was specified; exiting."},
      {"not_an_enum_member", "t", "color='blue'",
       "Override for key “color” in schema “t” in override file " + q(file) +
           " is not in the list of valid choices; ignoring override for this key.",
       "Override for key “color” in schema “t” in override file " + q(file) +
           " is not in the list of valid choices and --strict was specified; exiting."},
      {"not_a_choice", "t", "word='c'",
       "Override for key “word” in schema “t” in override file " + q(file) +
           " is not in the list of valid choices; ignoring override for this key.",
       "Override for key “word” in schema “t” in override file " + q(file) +
           " is not in the list of valid choices and --strict was specified; exiting."},
      {"unknown_schema_is_silent", "nosuch", "num=1", "", ""},
      {"accepted", "t", "num=10", "", ""},
      {"accepted_localized", "t", "title='Hello'", "", ""},
  };
}

TEST(Overrides, EachRuleNormalAndStrict) {
  // Called with an empty path just to learn the number of cases, which does not depend on the
  // path.
  size_t n_cases = override_cases("").size();
  for (size_t i = 0; i < n_cases; i++) {
    TempDir dir;
    std::string file = dir.file("x.gschema.override");
    // Messages name the override file by its path.
    OverrideCase c = override_cases(file)[i];
    SCOPED_TRACE(c.name);
    write_file(dir.file("a.gschema.xml"), kOverrideSchema);
    write_file(file, "[" + c.group + "]\n" + c.line + "\n");

    RunResult normal = run_prefcast({dir.path()});
    EXPECT_EQ(normal.status, 0);
    EXPECT_EQ(normal.err, c.normal.empty() ? "" : c.normal + "\n");
    EXPECT_TRUE(file_exists(dir.file("gschemas.compiled")));
    // Taken after the plain run, which succeeds in every case; a strict run that fails must leave
    // exactly these bytes in place.
    std::string compiled = read_file(dir.file("gschemas.compiled"));

    RunResult strict = run_prefcast({"--strict", dir.path()});
    // An accepted entry has no strict message, so the empty string chooses which outcome to
    // expect.
    if (c.strict.empty()) {
      EXPECT_EQ(strict.status, 0);
      EXPECT_EQ(strict.err, "");
    } else {
      EXPECT_EQ(strict.status, 1);
      EXPECT_EQ(strict.err, c.strict + "\n");
      EXPECT_EQ(read_file(dir.file("gschemas.compiled")), compiled);
    }
  }
}

// When the file is no key file at all, the whole file is dropped, whereas the rules above drop one
// key at a time. The first part of the message is GLib's own text, and the program adds the path
// and the closing sentence.
TEST(Overrides, UnloadableFile) {
  TempDir dir;
  std::string file = dir.file("x.gschema.override");
  write_file(dir.file("a.gschema.xml"), kOverrideSchema);
  write_file(file, "this is not a key file\n");
  RunResult normal = run_prefcast({dir.path()});
  EXPECT_EQ(normal.status, 0);
  EXPECT_EQ(normal.err, file + ": Key file contains line “this is not a key file” which is not a "
                               "key-value pair, group, or comment.  Ignoring this file.\n");
  RunResult strict = run_prefcast({"--strict", dir.path()});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err,
            file + ": Key file contains line “this is not a key file” which is not a "
                   "key-value pair, group, or comment.  --strict was specified; exiting.\n");
}

TEST(Overrides, ProcessingIsLoggedAsDebug) {
  TempDir dir;
  std::string file = dir.file("x.gschema.override");
  write_file(dir.file("a.gschema.xml"), kOverrideSchema);
  // Two groups for one schema, one limited to a desktop, so both forms of the log line have to
  // appear: the part after the colon is reported apart from the schema id.
  write_file(file, "[t:GNOME]\nnum=3\n[t]\nnum=4\n");
  RunResult r = run_prefcast({dir.path()}, {{"G_MESSAGES_DEBUG", "all"}});
  EXPECT_EQ(r.status, 0);
  // GLib's log writer puts debug messages on standard output.
  EXPECT_NE(r.out.find("Processing override file '" + file + "'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Processing group 't:GNOME' (schema 't', GNOME)"), std::string::npos);
  EXPECT_NE(r.out.find("Processing group 't' (schema 't', all desktops)"), std::string::npos);
  // The same input without the variable must print nothing on either stream.
  RunResult quiet = run_prefcast({dir.path()});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
}

// ---- Messages in the user's language ----

TEST(Localisation, GlibTranslationsApply) {
  // A run without a directory fails early with a message that is itself translated, which makes it
  // a cheap probe. If the text comes back in English, no German messages are installed and the
  // test is skipped instead of failing.
  RunResult probe = run_prefcast({}, {{"LANGUAGE", "de"}});
  if (probe.err == "You should give exactly one directory name\n")
    GTEST_SKIP() << "no German catalogue of GLib's messages here";
  EXPECT_EQ(probe.status, 1);
  EXPECT_NE(probe.err, "");

  TempDir dir;
  std::string file = dir.file("a.gschema.xml");
  write_file(file, S("<schema id='t'><bogus/></schema>"));
  RunResult de = run_prefcast({dir.path()}, {{"LANGUAGE", "de"}});
  RunResult en = run_prefcast({dir.path()});
  EXPECT_EQ(de.status, 0);
  // The German wording is not pinned, since it belongs to GLib's catalogue; it is enough that it
  // differs and keeps the untranslatable parts.
  EXPECT_NE(de.err, en.err);
  // The file name and the element names stand unchanged inside the translation.
  EXPECT_EQ(de.err.rfind(file + ":", 0), 0u);
  EXPECT_NE(de.err.find("<bogus>"), std::string::npos);
  EXPECT_NE(de.err.find("<schema>"), std::string::npos);
  // Looks at the middle of the message, because the two texts would also differ if the closing
  // sentence alone were translated.
  EXPECT_EQ(de.err.find("not allowed inside"), std::string::npos) << de.err;
}

} // namespace

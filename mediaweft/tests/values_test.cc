// SPDX-License-Identifier: LGPL-2.1-or-later
// Values, structures and caps: the text form reads back to the same thing, and bad text is
// refused without harm.
#include <mediaweft/mediaweft.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Ties a GValue's release to scope, so a test that leaves early through an ASSERT still frees what
// the value holds.
struct Owned {
  GValue v = G_VALUE_INIT;
  ~Owned() {
    // A value that was never given a type, or whose parse failed, still has type 0, and there is
    // nothing to unset.
    if (G_IS_VALUE(&v))
      g_value_unset(&v);
  }
};

// Copies the text into a std::string and frees the C string, so callers have nothing to release. A
// null result becomes "(null)", since building a std::string from a null pointer is undefined; it
// also stays distinct from "NULL", the text expected for a null string value.
std::string serialize(const GValue *v) {
  gchar *s = mwf_value_serialize(v);
  std::string out = s ? s : "(null)";
  g_free(s);
  return out;
}

// Builds one value of each kind.
struct ValueCase {
  // Also used as the input when reading back, so it has to be exactly the form the serialiser
  // writes.
  const char *text; // expected serialisation
  // Receives a zeroed GValue and must call g_value_init itself before setting anything.
  std::function<void(GValue *)> make;
};

// The append function is a parameter so that lists, arrays and unique lists can share this helper.
void append_int(GValue *list, int n, void (*append)(GValue *, const GValue *)) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_INT);
  g_value_set_int(&v, n);
  append(list, &v);
  g_value_unset(&v);
}
// Matches the void function pointer that append_int takes. A refused duplicate is therefore not
// reported; it shows only in the resulting text.
void unique_append(GValue *l, const GValue *v) {
  mwf_value_unique_list_append_value(l, v);
}

// Several rows pin down normalisation: 60000/2002 is divided by 2 to give 30000/1001, and 1/-2
// moves its sign to the numerator. Strings are quoted when bare text would mean something else:
// "42" would look like a number, and "NULL" like the null string that the next row writes without
// quotes.
const ValueCase value_cases[] = {
    {"true", [](GValue *v) { g_value_init(v, G_TYPE_BOOLEAN), g_value_set_boolean(v, TRUE); }},
    {"-17", [](GValue *v) { g_value_init(v, G_TYPE_INT), g_value_set_int(v, -17); }},
    {"4000000000",
     [](GValue *v) { g_value_init(v, G_TYPE_UINT), g_value_set_uint(v, 4000000000u); }},
    {"-9000000000",
     [](GValue *v) { g_value_init(v, G_TYPE_INT64), g_value_set_int64(v, -9000000000LL); }},
    {"18446744073709551615",
     [](GValue *v) { g_value_init(v, G_TYPE_UINT64), g_value_set_uint64(v, G_MAXUINT64); }},
    {"0.1", [](GValue *v) { g_value_init(v, G_TYPE_DOUBLE), g_value_set_double(v, 0.1); }},
    {"3.0", [](GValue *v) { g_value_init(v, G_TYPE_DOUBLE), g_value_set_double(v, 3.0); }},
    {"nan", [](GValue *v) { g_value_init(v, G_TYPE_DOUBLE), g_value_set_double(v, NAN); }},
    {"-inf", [](GValue *v) { g_value_init(v, G_TYPE_DOUBLE), g_value_set_double(v, -INFINITY); }},
    {"0.33333334",
     [](GValue *v) { g_value_init(v, G_TYPE_FLOAT), g_value_set_float(v, 1.0f / 3); }},
    {"plain", [](GValue *v) { g_value_init(v, G_TYPE_STRING), g_value_set_string(v, "plain"); }},
    {"\"two words, \\\"quoted\\\"\"",
     [](GValue *v) {
       // The spaces force outer quotes, and the quotes inside are then escaped with backslashes.
       g_value_init(v, G_TYPE_STRING), g_value_set_string(v, "two words, \"quoted\"");
     }},
    {"\"42\"", [](GValue *v) { g_value_init(v, G_TYPE_STRING), g_value_set_string(v, "42"); }},
    {"\"NULL\"", [](GValue *v) { g_value_init(v, G_TYPE_STRING), g_value_set_string(v, "NULL"); }},
    {"NULL", [](GValue *v) { g_value_init(v, G_TYPE_STRING); }},
    {"\"\"", [](GValue *v) { g_value_init(v, G_TYPE_STRING), g_value_set_string(v, ""); }},
    {"30000/1001",
     [](GValue *v) { g_value_init(v, MWF_TYPE_FRACTION), mwf_value_set_fraction(v, 60000, 2002); }},
    {"-1/2",
     [](GValue *v) { g_value_init(v, MWF_TYPE_FRACTION), mwf_value_set_fraction(v, 1, -2); }},
    {"[ 1, 48000 ]",
     [](GValue *v) { g_value_init(v, MWF_TYPE_INT_RANGE), mwf_value_set_int_range(v, 1, 48000); }},
    {"[ 0, 64, 16 ]",
     [](GValue *v) {
       // The third number in the text is the step; both ends, 0 and 64, are multiples of 16.
       g_value_init(v, MWF_TYPE_INT_RANGE), mwf_value_set_int_range_step(v, 0, 64, 16);
     }},
    {"[ 0.5, 2.0 ]",
     [](GValue *v) {
       // The upper end is passed as 2 but must print as 2.0, which keeps it recognisable as a
       // double.
       g_value_init(v, MWF_TYPE_DOUBLE_RANGE), mwf_value_set_double_range(v, 0.5, 2);
     }},
    {"[ 0/1, 120/1 ]",
     [](GValue *v) {
       g_value_init(v, MWF_TYPE_FRACTION_RANGE), mwf_value_set_fraction_range_full(v, 0, 1, 120, 1);
     }},
    {"{ 1, 2, 3 }",
     [](GValue *v) {
       g_value_init(v, MWF_TYPE_LIST);
       for (int i = 1; i <= 3; i++)
         append_int(v, i, mwf_value_list_append_value);
     }},
    {"< 5, 5 >",
     [](GValue *v) {
       // The same number goes in twice because an array keeps repeats, unlike the unique list in
       // the next row.
       g_value_init(v, MWF_TYPE_ARRAY);
       append_int(v, 5, mwf_value_array_append_value);
       append_int(v, 5, mwf_value_array_append_value);
     }},
    {"{ 7, 8 }",
     [](GValue *v) {
       g_value_init(v, MWF_TYPE_UNIQUE_LIST);
       append_int(v, 7, unique_append);
       append_int(v, 8, unique_append);
       append_int(v, 7, unique_append); // refused: already there
     }},
    {"{ }", [](GValue *v) { g_value_init(v, MWF_TYPE_LIST); }},
    {"{ (uint)1, \"a b\", (float)0.5, (MwfUniqueList){ x }, < (int64)3 > }",
     [](GValue *v) {
       // A member gets a type prefix when its bare text would read as another type: 1 would be an
       // int rather than a uint, 0.5 a double rather than a float, and braces a plain list. The
       // string and the array need none.
       g_value_init(v, MWF_TYPE_LIST);
       // Reused for each member. g_value_unset zeroes it again, which g_value_init requires before
       // giving it a new type.
       GValue m = G_VALUE_INIT;
       g_value_init(&m, G_TYPE_UINT), g_value_set_uint(&m, 1);
       mwf_value_list_append_value(v, &m), g_value_unset(&m);
       g_value_init(&m, G_TYPE_STRING), g_value_set_string(&m, "a b");
       mwf_value_list_append_value(v, &m), g_value_unset(&m);
       g_value_init(&m, G_TYPE_FLOAT), g_value_set_float(&m, 0.5f);
       mwf_value_list_append_value(v, &m), g_value_unset(&m);
       g_value_init(&m, MWF_TYPE_UNIQUE_LIST);
       GValue s = G_VALUE_INIT;
       g_value_init(&s, G_TYPE_STRING), g_value_set_string(&s, "x");
       mwf_value_unique_list_append_value(&m, &s), g_value_unset(&s);
       mwf_value_list_append_value(v, &m), g_value_unset(&m);
       g_value_init(&m, MWF_TYPE_ARRAY);
       g_value_init(&s, G_TYPE_INT64), g_value_set_int64(&s, 3);
       mwf_value_array_append_value(&m, &s), g_value_unset(&s);
       mwf_value_list_append_value(v, &m), g_value_unset(&m);
     }},
    {"\"audio/x-weft, rate=(int)48000; video/x-weft(memory:SystemMemory)\"",
     [](GValue *v) {
       g_value_init(v, MWF_TYPE_CAPS);
       // g_value_take_boxed hands the new caps over to v, so there is no unref here; unsetting v
       // releases them.
       g_value_take_boxed(v, mwf_caps_from_string("audio/x-weft, rate=(int)48000; "
                                                  "video/x-weft(memory:SystemMemory)"));
     }},
    {"\"inner, name=(string)\\\"a; b\\\", n=(int)2\"",
     [](GValue *v) {
       g_value_init(v, MWF_TYPE_STRUCTURE);
       // The field's own quotes, needed around "a; b", are escaped once more because the whole
       // structure text is quoted as a value.
       g_value_take_boxed(
           v, mwf_structure_new("inner", "name", G_TYPE_STRING, "a; b", "n", G_TYPE_INT, 2, NULL));
     }},
    {"sink",
     [](GValue *v) { g_value_init(v, MWF_TYPE_PAD_DIRECTION), g_value_set_enum(v, MWF_PAD_SINK); }},
};

// Goes from value to text, to a second value and to text again, so both the writer and the reader
// are checked against the same string.
TEST(ValueText, EveryKindReadsBackToAnEqualValue) {
  for (const ValueCase &c : value_cases) {
    SCOPED_TRACE(c.text);
    Owned made;
    c.make(&made.v);
    EXPECT_EQ(serialize(&made.v), c.text);
    // Into a destination of the same type ...
    Owned typed;
    // The type is set first because some of the texts are ambiguous alone: "{ 7, 8 }" would read
    // as a plain list, and "sink" as a string.
    g_value_init(&typed.v, G_VALUE_TYPE(&made.v));
    ASSERT_TRUE(mwf_value_deserialize(&typed.v, c.text));
    // The "nan" row needs this comparison to count two NaNs as equal, although the == operator
    // does not.
    EXPECT_TRUE(mwf_value_is_equal(&made.v, &typed.v));
    EXPECT_EQ(serialize(&typed.v), c.text);
  }
}

// With no type to aim for, the parser decides from the text. 12 fits an int, while 12345678901
// exceeds 2147483647 and becomes an int64; quotes make "7" a string, and an explicit prefix such
// as (uint) overrides the guess.
TEST(ValueText, UntypedDestinationsTakeTheTypeTheTextShows) {
  struct {
    const char *text;
    GType type;
  } cases[] = {{"true", G_TYPE_BOOLEAN},         {"12", G_TYPE_INT},
               {"12345678901", G_TYPE_INT64},    {"1.5", G_TYPE_DOUBLE},
               {"1e3", G_TYPE_DOUBLE},           {"3/4", MWF_TYPE_FRACTION},
               {"word", G_TYPE_STRING},          {"\"7\"", G_TYPE_STRING},
               {"[ 1, 2 ]", MWF_TYPE_INT_RANGE}, {"[ 1/2, 3/2 ]", MWF_TYPE_FRACTION_RANGE},
               {"{ a }", MWF_TYPE_LIST},         {"< a >", MWF_TYPE_ARRAY},
               {"(uint)5", G_TYPE_UINT},         {"(MwfUniqueList){ 1, 2 }", MWF_TYPE_UNIQUE_LIST},
               {"(caps)\"ANY\"", MWF_TYPE_CAPS}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Owned v;
    ASSERT_TRUE(mwf_value_deserialize(&v.v, c.text));
    EXPECT_EQ(G_VALUE_TYPE(&v.v), c.type);
  }
}

TEST(ValueText, BadTextIsRefusedAndLeavesTheDestination) {
  // Covers broken syntax as well as well-formed text with impossible content: a range whose ends
  // are reversed, a zero step, a zero denominator, ends of different types, and a repeated member
  // in a unique list.
  const char *bad[] = {"",
                       "[ 1 ]",
                       "[ 2, 1 ]",
                       "{ 1, ",
                       "< 1 2 >",
                       "\"open",
                       "(nosuch)1",
                       "(fraction)1/0",
                       "[ 1, 2, 0 ]",
                       "{ 1 } x",
                       "(int)x",
                       "[ 1, 2.0 ]",
                       "(MwfUniqueList){ 1, 1 }"};
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    Owned v;
    EXPECT_FALSE(mwf_value_deserialize(&v.v, text));
    // A failed parse must not leave a type behind, even when the error comes late, as in "{ 1 }
    // x", where a complete list precedes the stray text.
    EXPECT_FALSE(G_IS_VALUE(&v.v));
  }
  Owned typed;
  g_value_init(&typed.v, G_TYPE_INT);
  // A known value that neither failed parse below may overwrite.
  g_value_set_int(&typed.v, 9);
  EXPECT_FALSE(mwf_value_deserialize(&typed.v, "4000000000")); // out of range for int
  EXPECT_FALSE(mwf_value_deserialize(&typed.v, "nine"));
  EXPECT_EQ(g_value_get_int(&typed.v), 9);
}

TEST(ValueText, FlagsAreNicksJoinedFromTheLastFlagUp) {
  GType type = MWF_TYPE_PAD_PRESENCE; // an enum
  Owned e;
  g_value_init(&e.v, type);
  // Enum text is accepted both as the nick, here, and as the full constant name, below.
  ASSERT_TRUE(mwf_value_deserialize(&e.v, "request"));
  EXPECT_EQ(g_value_get_enum(&e.v), MWF_PAD_REQUEST);
  ASSERT_TRUE(mwf_value_deserialize(&e.v, "MWF_PAD_SOMETIMES"));
  EXPECT_EQ(g_value_get_enum(&e.v), MWF_PAD_SOMETIMES);
  EXPECT_FALSE(mwf_value_deserialize(&e.v, "never"));

  // Static because GObject keeps the pointer for the life of the type; the all-zero entry ends the
  // table.
  static const GFlagsValue values[] = {{1, "A", "a"}, {2, "B", "b"}, {4, "C", "c"}, {0, 0, 0}};
  GType flags = g_flags_register_static("MwfTestFlags", values);
  Owned f;
  g_value_init(&f.v, flags);
  // 6 is 2 + 4, so the nicks b and c are joined, lowest bit first.
  g_value_set_flags(&f.v, 6);
  EXPECT_EQ(serialize(&f.v), "b+c");
  // 0x9 is 1 + 8. No entry covers 8, so that remainder is written in hex instead of being dropped.
  g_value_set_flags(&f.v, 0x9);
  EXPECT_EQ(serialize(&f.v), "a+0x8");
  Owned back;
  g_value_init(&back.v, flags);
  // Order does not matter when reading: c+a gives 4 + 1 = 5.
  ASSERT_TRUE(mwf_value_deserialize(&back.v, "c+a"));
  EXPECT_EQ(g_value_get_flags(&back.v), 5u);
}

TEST(Caps, TextReadsBackUnchanged) {
  // Each text must already be in the writer's own form, spacing and type prefixes included,
  // because the result is compared character by character.
  const char *texts[] = {
      "ANY",
      "EMPTY",
      "audio/x-weft",
      "audio/x-weft, rate=(int)[ 8000, 96000 ], channels=(int){ 1, 2 }, layout=(string)packed",
      "video/x-weft(memory:SystemMemory, meta:Stamp), framerate=(fraction)[ 0/1, 120/1 ]; "
      "video/x-weft(ANY)",
      "application/x-weft, tags=(string)< a, \"b c\" >, nested=(structure)\"n, x=(int)1\", "
      "inner=(caps)\"ANY\", scale=(double)0.5, big=(uint64)18446744073709551615",
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    MwfCaps *caps = mwf_caps_from_string(text);
    ASSERT_NE(caps, nullptr);
    gchar *back = mwf_caps_to_string(caps);
    EXPECT_STREQ(back, text);
    MwfCaps *again = mwf_caps_from_string(back);
    EXPECT_TRUE(mwf_caps_is_equal(caps, again));
    g_free(back);
    mwf_caps_unref(again);
    mwf_caps_unref(caps);
  }
}

TEST(Caps, AnyEmptyFeaturesAndStructures) {
  // Surrounding whitespace is ignored, and text of nothing but whitespace gives empty caps rather
  // than a parse failure.
  for (const char *blank : {" ANY \r\n", "\tEMPTY ", " "}) {
    MwfCaps *c = mwf_caps_from_string(blank);
    ASSERT_NE(c, nullptr) << blank;
    EXPECT_EQ(mwf_caps_is_any(c), strstr(blank, "ANY") != nullptr);
    // ANY has no structures either, so a size of 0 does not tell it apart from EMPTY;
    // mwf_caps_is_any and mwf_caps_is_empty do.
    EXPECT_EQ(mwf_caps_get_size(c), 0u);
    mwf_caps_unref(c);
  }
  MwfCaps *any = mwf_caps_new_any(), *empty = mwf_caps_new_empty();
  EXPECT_TRUE(mwf_caps_is_any(any));
  EXPECT_FALSE(mwf_caps_is_empty(any));
  EXPECT_TRUE(mwf_caps_is_empty(empty));
  EXPECT_EQ(mwf_caps_get_size(empty), 0u);
  mwf_caps_unref(any);
  mwf_caps_unref(empty);

  MwfCaps *caps = mwf_caps_from_string("a/b; a/c(memory:SystemMemory); a/d(meta:X)");
  ASSERT_NE(caps, nullptr);
  ASSERT_EQ(mwf_caps_get_size(caps), 3u);
  // A structure written without parentheses has no features object, so callers must expect null
  // here.
  EXPECT_EQ(mwf_caps_get_features(caps, 0), nullptr);
  MwfCapsFeatures *sys = mwf_caps_get_features(caps, 1);
  ASSERT_NE(sys, nullptr);
  EXPECT_TRUE(mwf_caps_features_is_equal(sys, MWF_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY));
  EXPECT_FALSE(mwf_caps_features_is_equal(mwf_caps_get_features(caps, 2),
                                          MWF_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY));
  gchar *f = mwf_caps_features_to_string(mwf_caps_get_features(caps, 2));
  EXPECT_STREQ(f, "meta:X");
  g_free(f);
  // A shared caps is copied when made writable; the copy can lose fields.
  MwfCaps *shared = mwf_caps_ref(caps);
  // Uses up the reference held in shared, which must not be touched afterwards. That leaves just w
  // and caps to release at the end.
  MwfCaps *w = mwf_caps_make_writable(shared);
  EXPECT_NE(w, caps);
  // Setting and then removing "rate" cancels out, and removing "absent" must do nothing, so the
  // copy ends up equal to the original.
  mwf_structure_set(mwf_caps_get_structure(w, 0), "rate", G_TYPE_INT, 5, NULL);
  mwf_structure_remove_field(mwf_caps_get_structure(w, 0), "rate");
  mwf_structure_remove_field(mwf_caps_get_structure(w, 0), "absent");
  EXPECT_TRUE(mwf_caps_is_equal(w, caps));
  mwf_caps_unref(w);
  mwf_caps_unref(caps);
}

TEST(Caps, BadTextIsRefused) {
  // Among these are names starting with a digit, a trailing comma, a field without a name or
  // value, unclosed parentheses, text after a value and an empty structure between semicolons.
  const char *bad[] = {"1abc",   "a/b,",       "a/b, =(int)1",       "a/b, x=(int)",
                       "a/b(",   "a/b(meta:X", "a/b, x=(int)1 junk", "a/b; ;",
                       "a/b(1x)"};
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    MwfCaps *caps = mwf_caps_from_string(text);
    EXPECT_EQ(caps, nullptr);
    // Reached with caps only when the expectation above has failed; the unref then avoids adding a
    // leak to that failure.
    if (caps)
      mwf_caps_unref(caps);
  }
}

TEST(Structure, FieldsKeepTheirOrderAndForeachCanStop) {
  // "b" is put before "a" so that sorting the fields by name would show up as a failure.
  MwfStructure *s = mwf_structure_new("weft/test", "b", G_TYPE_INT, 1, "a", G_TYPE_STRING, "x", "c",
                                      G_TYPE_BOOLEAN, TRUE, NULL);
  ASSERT_NE(s, nullptr);
  std::string seen;
  mwf_structure_foreach(
      s,
      [](const gchar *name, const GValue *, gpointer data) -> gboolean {
        *static_cast<std::string *>(data) += name;
        // After "b" this is true and the walk goes on; after "a" the string is "ba", so it returns
        // false and "c" is never visited. The lambda captures nothing, as a C callback requires,
        // and reaches the string through data.
        return *static_cast<std::string *>(data) != "ba";
      },
      &seen);
  EXPECT_EQ(seen, "ba");
  gchar *text = mwf_structure_to_string(s);
  EXPECT_STREQ(text, "weft/test, b=(int)1, a=(string)x, c=(boolean)true");
  // Inside a structure, the prefix on a list, array or range names the element type, as in (int){
  // 1, 2 }. When members differ in type or there are none, the container's own name stands there
  // instead.
  MwfStructure *lists = mwf_structure_from_string(
      "l, a=(int){ 1, 2 }, b=(string)< x, \"y z\" >, c=(MwfValueList){ 1, two }, "
      "d=(double)[ 0.5, 1.0 ], e=(MwfUniqueList){ 1, 2 }, f=(MwfValueList){ }",
      nullptr);
  ASSERT_NE(lists, nullptr);
  EXPECT_EQ(G_VALUE_TYPE(mwf_structure_get_value(lists, "a")), MWF_TYPE_LIST);
  // The (int) prefix must reach the members and not just mark the field, hence the look at the
  // first element.
  EXPECT_EQ(G_VALUE_TYPE(mwf_value_list_get_value(mwf_structure_get_value(lists, "a"), 0)),
            G_TYPE_INT);
  EXPECT_EQ(G_VALUE_TYPE(mwf_structure_get_value(lists, "b")), MWF_TYPE_ARRAY);
  EXPECT_EQ(G_VALUE_TYPE(mwf_structure_get_value(lists, "d")), MWF_TYPE_DOUBLE_RANGE);
  EXPECT_EQ(G_VALUE_TYPE(mwf_structure_get_value(lists, "e")), MWF_TYPE_UNIQUE_LIST);
  gchar *lists_text = mwf_structure_to_string(lists);
  EXPECT_STREQ(lists_text, "l, a=(int){ 1, 2 }, b=(string)< x, \"y z\" >, "
                           "c=(MwfValueList){ 1, two }, d=(double)[ 0.5, 1.0 ], "
                           "e=(MwfUniqueList){ 1, 2 }, f=(MwfValueList){ }");
  g_free(lists_text);
  mwf_structure_free(lists);
  MwfStructure *back = mwf_structure_from_string(text, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(mwf_structure_is_equal(s, back));
  g_free(text);
  mwf_structure_free(back);
  mwf_structure_free(s);
}

TEST(StaticCaps, NoTextMeansNoCaps) {
  MwfStaticCaps none = MWF_STATIC_CAPS_NONE;
  EXPECT_EQ(mwf_static_caps_get(&none), nullptr);
  MwfStaticCaps some = MWF_STATIC_CAPS("a/b, x=(int)1");
  // Both calls return the same object, but each gives the caller a reference of its own.
  MwfCaps *c1 = mwf_static_caps_get(&some), *c2 = mwf_static_caps_get(&some);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1, c2); // parsed once, kept by the static caps (plugins keep them for good)
  mwf_caps_unref(c1);
  mwf_caps_unref(c2);
  // The third reference is the one the static caps keeps for itself. Here it is a local variable,
  // so the test has to drop that too.
  mwf_caps_unref(some.caps);
}

TEST(ParamSpecs, FractionAndArraySpecsDefaultAndClamp) {
  // The arguments after the texts are minimum 1/2, maximum 60/1 and default 30/1.
  GParamSpec *f = mwf_param_spec_fraction("f", "F", "b", 1, 2, 60, 1, 30, 1, G_PARAM_READWRITE);
  ASSERT_TRUE(MWF_IS_PARAM_SPEC_FRACTION(f));
  GValue v = G_VALUE_INIT;
  g_value_init(&v, MWF_TYPE_FRACTION);
  g_param_value_set_default(f, &v);
  EXPECT_EQ(serialize(&v), "30/1");
  mwf_value_set_fraction(&v, 1, 4);
  // Validation returns TRUE when it had to change the value: 1/4 lies below the minimum and is
  // raised to 1/2.
  EXPECT_TRUE(g_param_value_validate(f, &v));
  EXPECT_EQ(serialize(&v), "1/2");
  g_value_unset(&v);
  // A new param spec starts with a floating reference. Sinking it makes that reference ours, so
  // the unref frees the spec.
  g_param_spec_unref(g_param_spec_ref_sink(f));

  GParamSpec *a = mwf_param_spec_array("a", "A", "b",
                                       g_param_spec_int("e", "E", "b", 0, 10, 5, G_PARAM_READWRITE),
                                       G_PARAM_READWRITE);
  ASSERT_TRUE(MWF_IS_PARAM_SPEC_ARRAY_LIST(a));
  EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(MWF_PARAM_SPEC_ARRAY_LIST(a)->element_spec), G_TYPE_INT);
  g_value_init(&v, MWF_TYPE_ARRAY);
  ASSERT_TRUE(mwf_value_deserialize(&v, "< 3, 99 >"));
  // Clamping works on each element through the inner spec's 0 to 10 range: 3 stays and 99 becomes
  // 10.
  EXPECT_TRUE(g_param_value_validate(a, &v));
  EXPECT_EQ(serialize(&v), "< 3, 10 >");
  g_value_unset(&v);
  g_param_spec_unref(g_param_spec_ref_sink(a));
  // These values are fixed as numbers so that a renumbering is noticed. Each is a single bit above
  // the low eight, which GObject reserves for its own param flags.
  EXPECT_EQ(MWF_PARAM_CONTROLLABLE, 0x200);
  EXPECT_EQ(MWF_PARAM_MUTABLE_READY, 0x400);
  EXPECT_EQ(MWF_PARAM_MUTABLE_PAUSED, 0x800);
  EXPECT_EQ(MWF_PARAM_MUTABLE_PLAYING, 0x1000);
  EXPECT_EQ(MWF_PARAM_CONDITIONALLY_AVAILABLE, 0x4000);
}

} // namespace

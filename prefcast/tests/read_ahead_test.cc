// With more than one processor, prefcast reads and tokenises schema files ahead on worker threads
// and applies them in order. Whatever a directory holds, the run must be the one a single
// processor gives: the same messages in the same order, the same status, the same cache bytes.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "prefcast_testing.h"

namespace {

struct Outcome {
  RunResult run;
  std::string cache; // "" when none was written
};

// Runs prefcast over `dir` with this process (and so the child) pinned to one processor or not.
Outcome compile(const std::string &dir, const std::vector<std::string> &options,
                bool one_processor) {
  std::vector<std::string> args = options;
  args.push_back(dir);
  Outcome outcome;
  {
    std::optional<OneProcessor> pin;
    if (one_processor) {
      EXPECT_TRUE(pin.emplace().pinned());
    }
    outcome.run = run_prefcast(args);
  }
  std::string cache = dir + "/gschemas.compiled";
  if (file_exists(cache))
    outcome.cache = read_file(cache);
  return outcome;
}

std::string key(const std::string &name, const std::string &attrs, const std::string &def) {
  return "<key name='" + name + "' " + attrs + "><default>" + def + "</default></key>";
}

// Forty files that lean on each other and, among them, every way a file can go wrong: a handler
// refusing an element, broken markup, bad UTF-8 in CDATA that GLib's parser reports late, markup
// that makes GLib warn about an error set over another, a name that is not a readable file, a
// duplicate id, and uses of enumerations and schemas from earlier files.
void fill(const TempDir &dir) {
  write_file(dir.file("base.enums.xml"),
             schemalist("<enum id='e.colour'><value nick='red' value='1'/>"
                        "<value nick='blue' value='2'/></enum>"));
  for (int i = 0; i < 40; i++) {
    char name[64];
    g_snprintf(name, sizeof name, "f%02d.gschema.xml", i);
    std::string id = "org.t.s" + std::to_string(i);
    std::string body = "<schema id='" + id + "' path='/org/t/s" + std::to_string(i) + "/'>" +
                       key("n", "type='i'", std::to_string(i)) +
                       key("c", "enum='e.colour'", "'blue'") + "</schema>";
    switch (i) {
    case 3:
      body += "<schema id='org.t.plain'>" + key("p", "type='b'", "true") + "</schema>";
      break;
    case 5: // an enumeration that later files use
      body += "<enum id='e.size'><value nick='small' value='0'/><value nick='big' value='1'/>"
              "</enum>";
      break;
    case 9:
      body += "<schema id='org.t.more' extends='org.t.plain'>" +
              key("z", "enum='e.size'", "'big'") + "</schema>";
      break;
    case 12:
      body += "<schema id='org.t.bad'><bogus/></schema>";
      break;
    case 14:
      body += "<schema id='org.t.s2'/>"; // already specified by file 2
      break;
    case 17:
      body += "<schema id='org.t.late' extends='org.t.s30'/>"; // not yet existing
      break;
    }
    std::string xml = schemalist(body);
    if (i == 20)
      xml = "<schemalist><schema id='org.t.broken'><key name='x' type='i'></schemalist>\n";
    if (i == 23)
      xml = "<schemalist><schema id='org.t.u'><key name='a' type='s'><default><![CDATA[\"\xdf]]>"
            "</default></key></schema></schemalist>";
    if (i == 26)
      xml = "<schemalist><schema id='a'/></schemalist>\n<![CDATA[\xff]]>x<![CDATA[\xfe]]>";
    if (i == 31) {
      g_mkdir(dir.file(name).c_str(), 0755); // not a file
      continue;
    }
    write_file(dir.file(name), xml);
  }
  write_file(dir.file("z.gschema.override"), "[org.t.s7]\nn=700\n[org.t.s8]\nmissing=1\n");
}

// GLib's warnings carry the process id and the time.
std::string without_pid_and_time(std::string text) {
  GRegex *stamp = g_regex_new("^\\(prefcast:[0-9]+\\): (GLib-[A-Z]+ \\*\\*): [0-9:.]+:",
                              GRegexCompileFlags(G_REGEX_MULTILINE | G_REGEX_RAW),
                              GRegexMatchFlags(0), nullptr);
  gchar *plain = g_regex_replace(stamp, text.c_str(), -1, 0, "\\1", GRegexMatchFlags(0), nullptr);
  text = plain;
  g_free(plain);
  g_regex_unref(stamp);
  return text;
}

bool several_processors() {
  return kit_processor_count() >= 2;
}

TEST(ReadAhead, GivesTheRunOfOneProcessor) {
  if (!several_processors())
    GTEST_SKIP() << "one processor: nothing is read ahead";
  TempDir dir;
  fill(dir);
  Outcome alone = compile(dir.path(), {}, true);
  Outcome ahead = compile(dir.path(), {}, false);
  EXPECT_EQ(ahead.run.status, alone.run.status);
  EXPECT_EQ(ahead.run.out, alone.run.out);
  EXPECT_EQ(without_pid_and_time(ahead.run.err), without_pid_and_time(alone.run.err));
  EXPECT_EQ(ahead.cache, alone.cache);

  // And that run is the right one: each failure reported once, in file order, the rest compiled.
  EXPECT_EQ(alone.run.status, 0);
  const std::string &err = alone.run.err;
  std::vector<std::string> expected = {"f12.gschema.xml:2:",
                                       "Element <bogus> not allowed inside <schema>",
                                       "f14.gschema.xml:",
                                       "<schema id='org.t.s2'> already specified",
                                       "f17.gschema.xml:",
                                       "extends not yet existing schema “org.t.s30”",
                                       "f20.gschema.xml:",
                                       "f23.gschema.xml:1:80",
                                       "f26.gschema.xml:2:15",
                                       "f31.gschema.xml",
                                       "No such key “missing” in schema “org.t.s8”"};
  size_t at = 0;
  for (const auto &text : expected) {
    size_t found = err.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << err;
    at = found + text.size();
  }
  EXPECT_EQ(err.find("GLib-"), std::string::npos) << "only prefcast's own messages";
  EXPECT_EQ(gio_default(dir.path(), "org.t.s7", "n"), "700");
  EXPECT_EQ(gio_default(dir.path(), "org.t.s39", "c"), "'blue'");
  EXPECT_EQ(gio_default(dir.path(), "org.t.more", "z"), "'big'");
  EXPECT_EQ(gio_default(dir.path(), "org.t.s2", "n"), "2"); // the first definition stands
  EXPECT_EQ(gio_default(dir.path(), "org.t.s12", "n"), ""); // the whole file was ignored
}

// --strict stops at the first bad file while workers are still ahead: same message, status 1,
// and the old cache stays.
TEST(ReadAhead, StrictStopsWhereOneProcessorStops) {
  if (!several_processors())
    GTEST_SKIP() << "one processor: nothing is read ahead";
  TempDir dir;
  fill(dir);
  write_file(dir.file("gschemas.compiled"), "old");
  Outcome alone = compile(dir.path(), {"--strict"}, true);
  Outcome ahead = compile(dir.path(), {"--strict"}, false);
  EXPECT_EQ(ahead.run.status, 1);
  EXPECT_EQ(ahead.run.err, alone.run.err);
  EXPECT_NE(alone.run.err.find("f12.gschema.xml:2:"), std::string::npos) << alone.run.err;
  EXPECT_NE(alone.run.err.find("--strict was specified; exiting."), std::string::npos);
  EXPECT_EQ(ahead.cache, "old");
}

// Many files, all good: the cache is the same either way and holds every schema.
TEST(ReadAhead, ManyGoodFiles) {
  if (!several_processors())
    GTEST_SKIP() << "one processor: nothing is read ahead";
  TempDir dir;
  for (int i = 0; i < 300; i++)
    write_file(dir.file("s" + std::to_string(i) + ".gschema.xml"),
               schemalist("<schema id='org.m.s" + std::to_string(i) + "'>" +
                          key("k", "type='s'", "'v" + std::to_string(i) + "'") + "</schema>"));
  Outcome alone = compile(dir.path(), {}, true);
  Outcome ahead = compile(dir.path(), {}, false);
  EXPECT_EQ(ahead.run.status, 0);
  EXPECT_EQ(ahead.run.err, "");
  EXPECT_EQ(ahead.cache, alone.cache);
  EXPECT_FALSE(ahead.cache.empty());
  EXPECT_EQ(gio_default(dir.path(), "org.m.s299", "k"), "'v299'");
}

} // namespace

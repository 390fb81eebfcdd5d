// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile and broken input: markprobe never crashes, keeps its exit codes,
// and with --nonet never touches the network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/testing/tools.h"

namespace {

// Runs the markprobe program on faulty, deeply nested, self-expanding, oversized, misencoded and
// network-bound documents, and judges it by its exit status and the text it writes. Tests put
// their input in the fixture's directory with write, hand the returned path to the markprobe
// helper and check the RunResult; contains searches its text for a message. The network test also
// needs a live Listener before it writes a document, because the listener's port is part of the
// URL in those documents. Two runs there bypass the helper to set a shorter timeout than its 120
// seconds.
RunResult markprobe(std::vector<std::string> args, const std::string &input = "") {
  RunOptions opts;
  opts.args = std::move(args);
  opts.input = input;
  opts.timeout_seconds = 120;
  return run_tool("markprobe", std::move(opts));
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Googletest builds a new fixture for each test, so file names need to be unique only within one
// test.
class Hostile : public ::testing::Test {
protected:
  TempDir dir;
  // Returns the path so that a call can stand directly in an argument list. BadEncodings writes
  // enc.xml again for each case and depends on the new text replacing the old.
  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir.file(name);
    write_file(path, text);
    return path;
  }
};

TEST_F(Hostile, MalformedAndTruncatedInEveryMode) {
  const std::string full = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"v\">]>\n"
                           "<r a=\"1\"><b>t&e;</b><![CDATA[x]]><!--c--><?p d?></r>\n";
  // The document is 106 bytes long, so the cuts fall at 0, 7, ... 98: fifteen files, the first one
  // empty and the last ending inside the processing instruction. The loop bound matters: the next
  // step, 105, would drop only the final newline and leave a well-formed document, which breaks
  // the status 4 expected below.
  std::vector<std::string> files;
  // Every prefix of a small document, plus classic faults.
  for (size_t n = 0; n + 2 < full.size(); n += 7) // all short of the last '>'
    files.push_back(write("cut" + std::to_string(n) + ".xml", full.substr(0, n)));
  // Each text must be a fatal error by itself, not just a warning, since the default, --push and
  // --testIO modes expect status 4 for it. In the one with two byte order marks, the second mark
  // is stray content before the root element.
  for (const char *text :
       {"<a></b>", "<a b='1' b='2'/>", "<a>&undefined;</a>", "<a><!-- -- --></a>", "<a/><b/>",
        "<a x=<b/>", "<a xmlns:p='u'><p:b></q:b></a>", "<?xml version='9.0'?><a/>",
        "\xef\xbb\xbf\xef\xbb\xbf<a/>", ""}) {
    // files.size() carries on from the cuts, so these are named bad15.xml to bad24.xml.
    files.push_back(write("bad" + std::to_string(files.size()) + ".xml", text));
  }
  const std::vector<std::vector<std::string>> modes = {{},
                                                       {"--push"},
                                                       {"--testIO"},
                                                       {"--recover"},
                                                       {"--sax"},
                                                       {"--stream"},
                                                       {"--walker"},
                                                       {"--html"},
                                                       {"--html", "--push"},
                                                       {"--valid"},
                                                       {"--noent", "--c14n"},
                                                       {"--copy", "--format"}};
  for (const auto &mode : modes) {
    for (const auto &file : files) {
      std::vector<std::string> args = mode;
      args.push_back(file);
      RunResult r = markprobe(args);
      // Only the first option selects the expectations below, so "--html --push" is held to the
      // --html rule. The empty mode has no first option and gets a name of its own.
      std::string first = mode.empty() ? std::string("default") : mode[0];
      std::string what = first + " " + file;
      // This is the only check for --sax, --walker, --valid, --noent and --copy, whose exact
      // status is left open.
      EXPECT_LT(r.status, 128) << "crashed: " << what;
      if (first == "default" || first == "--push" || first == "--testIO") {
        EXPECT_EQ(r.status, 4) << what << r.err;
      }
      if (first == "--stream") {
        EXPECT_EQ(r.status, 1) << what << r.err;
      }
      if (first == "--html") {
        EXPECT_TRUE(r.status == 0 || r.status == 1) << what << r.status;
      }
      if (first == "--recover") { // whatever was parsable, or nothing at all
        EXPECT_TRUE(r.status == 0 || r.status == 4) << what << r.status;
      }
    }
  }
}

TEST_F(Hostile, DeepNesting) {
  constexpr int kDepth = 100000;
  std::string text;
  // Each level takes seven bytes, three for the start tag and four for the end tag, so the text is
  // 700000 bytes and the string never has to grow.
  text.reserve(kDepth * 7);
  for (int i = 0; i < kDepth; i++)
    text += "<a>";
  for (int i = 0; i < kDepth; i++)
    text += "</a>";
  std::string deep = write("deep.xml", text);
  // Refused by the default depth limit, in every reading mode.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--noout"}, {"--push", "--noout"}, {"--sax", "--noout"}}) {
    args.push_back(deep);
    RunResult r = markprobe(args);
    EXPECT_EQ(r.status, 4) << args[0];
    if (args[0] != "--sax") { // the empty handler reports nothing
      EXPECT_TRUE(contains(r.err, "Excessive depth in document: 256")) << r.err;
    }
  }
  // The reader reports a failed parse as 1, where the other modes above give 4.
  RunResult r = markprobe({"--stream", deep});
  EXPECT_EQ(r.status, 1);
  // With the limits removed the whole tree is built, walked, copied,
  // queried and written back.
  for (std::vector<std::string> args : {std::vector<std::string>{"--noout"},
                                        {"--copy", "--noout"},
                                        {"--walker"},
                                        {"--xpath", "count(//a)"},
                                        {"--stream"},
                                        {"--sax", "--noout"}}) {
    // With --huge in front, the option that tells the runs apart moves to args[1], which the
    // failure message prints.
    args.insert(args.begin(), "--huge");
    args.push_back(deep);
    r = markprobe(args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
  }
  r = markprobe({"--huge", "--xpath", "count(//a)", deep});
  EXPECT_EQ(r.out, "100000\n");
  r = markprobe({"--huge", "--copy", deep});
  EXPECT_EQ(r.status, 0);
  // The input has neither an XML declaration nor a final newline; the serialiser adds both. It
  // also writes the childless innermost element as <a/>, so both loops start at 1 and give 99999
  // tags each.
  std::string expected = "<?xml version=\"1.0\"?>\n";
  for (int i = 1; i < kDepth; i++)
    expected += "<a>";
  expected += "<a/>";
  for (int i = 1; i < kDepth; i++)
    expected += "</a>";
  // Compared inside EXPECT_TRUE so that a failure prints the size, which should be 700020, and not
  // two strings of that length.
  EXPECT_TRUE(r.out == expected + "\n") << r.out.size();
}

TEST_F(Hostile, EntityExpansion) {
  std::string dtd = "<!ENTITY l0 \"ha\">";
  // Every level refers ten times to the one below. &l9; therefore stands for 10^9 copies of "ha",
  // two billion bytes, from a document of less than a kilobyte.
  for (int i = 1; i <= 9; i++) {
    std::string refs;
    for (int j = 0; j < 10; j++)
      refs += "&l" + std::to_string(i - 1) + ";";
    dtd += "<!ENTITY l" + std::to_string(i) + " \"" + refs + "\">";
  }
  std::string laughs =
      write("laughs.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE l [" + dtd + "]>\n<l>&l9;</l>\n");
  for (std::vector<std::string> args : {std::vector<std::string>{"--noout"},
                                        {"--noout", "--noent"},
                                        {"--noout", "--push", "--noent"},
                                        {"--sax", "--noout"},
                                        {"--noout", "--c14n"},
                                        {"--noout", "--max-ampl", "5"}}) {
    args.push_back(laughs);
    RunResult r = markprobe(args);
    EXPECT_EQ(r.status, 4) << args[1] << r.err;
    if (args[0] != "--sax") {
      // No entity here refers to itself, yet the expansion limit is expected to report the same
      // text as the real loop further down.
      EXPECT_TRUE(contains(r.err, "Detected an entity reference loop")) << r.err;
    }
  }
  RunResult r = markprobe({"--stream", "--noent", laughs});
  EXPECT_EQ(r.status, 1);
  // A recursive entity never loops.
  std::string loop =
      write("loop.xml", "<!DOCTYPE l [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><l>&a;</l>");
  r = markprobe({"--noent", "--noout", loop});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(contains(r.err, "Detected an entity reference loop")) << r.err;
}

TEST_F(Hostile, FiftyMegabyteAttribute) {
  std::string value(50 * 1024 * 1024, 'x');
  std::string big = write("big.xml", "<a v=\"" + value + "\"/>");
  value.clear();
  RunResult r = markprobe({"--noout", big});
  EXPECT_EQ(r.status, 4);
  // Failure messages quote only the first 300 characters of err, in case the output repeats part
  // of the huge value.
  EXPECT_TRUE(contains(r.err, "AttValue length too long")) << r.err.substr(0, 300);
  r = markprobe({"--noout", "--huge", big});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.err, "");
  r = markprobe({"--huge", "--xpath", "string-length(/a/@v)", big});
  // The length is 50 * 1024 * 1024 = 52428800. Six significant digits hold it exactly, but it has
  // eight digits before the point and so appears with an exponent; the 100000 in DeepNesting has
  // just six and prints plainly.
  EXPECT_EQ(r.out, "5.24288e+07\n");
  r = markprobe({"--stream", big});
  EXPECT_EQ(r.status, 1);
  r = markprobe({"--sax", big});
  EXPECT_LT(r.status, 128);
  EXPECT_EQ(r.status, 4);
}

TEST_F(Hostile, BadEncodings) {
  // Cases with zero bytes pass their length explicitly, because a string built from a bare literal
  // stops at the first zero. "<a>\0</a>" is 3 + 1 + 4 = 8 bytes; without the 8 only "<a>" would be
  // tested.
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xff\xfe\xc3</a>",
       "Input is not proper UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"no-such-charset\"?><a>x</a>", "Unsupported encoding"},
      {"<a>\xc3</a>", "Input is not proper UTF-8"},
      {"<a>\xed\xa0\x80</a>", "Char 0xD800 out of allowed range"}, // an encoded surrogate
      {std::string("<a>\0</a>", 8), "parser error"},
      {std::string("\xff\xfe<\0a\0/\0>", 9), "parser error"}, // UTF-16, a byte short
  };
  for (const auto &c : cases) {
    std::string f = write("enc.xml", c.bytes);
    for (std::vector<std::string> args : {std::vector<std::string>{"--noout"},
                                          {"--push", "--noout"},
                                          {"--stream"},
                                          {"--sax", "--noout"}}) {
      args.push_back(f);
      RunResult r = markprobe(args);
      EXPECT_LT(r.status, 128) << c.message;
      if (args[0] != "--stream") {
        EXPECT_EQ(r.status, 4) << args[0] << " " << c.message << r.err;
      } else {
        EXPECT_NE(r.status, 0);
      }
      // The SAX run is checked by status alone, as its empty handler prints no parser messages.
      if (args[0] != "--sax") {
        EXPECT_TRUE(contains(r.err, c.message)) << args[0] << " " << c.message;
      }
    }
  }
  // --noenc ignores the declaration: Latin-1 bytes declared as such read fine,
  // and the same bytes as UTF-8 do not.
  std::string latin =
      write("latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>");
  // In UTF-8 the byte E9 opens a three-byte sequence, but here "<" follows it, so the text is
  // valid only while the Latin-1 declaration is honoured.
  EXPECT_EQ(markprobe({"--noout", latin}).status, 0);
  EXPECT_EQ(markprobe({"--noout", "--noenc", latin}).status, 4);
}

// A TCP listener on the loopback interface that records whether anyone called.
class Listener {
public:
  // The port in addr is zero, so bind picks a free one and getsockname must come after it to learn
  // which. The socket is non-blocking so that accept returns at once when nobody has called.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // Empties the queue of waiting connections, so each call counts only those made since the
  // previous call. The kernel completes the handshake by itself, which is why a caller is still
  // seen after its run has ended.
  int connections() {
    int n = 0;
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; n++)
      close(c);
    return n;
  }

private:
  int fd_;
  int port_;
};

TEST_F(Hostile, NonetNeverTouchesTheNetwork) {
  Listener server;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/doc.dtd";
  std::string doc = write("net.xml", "<!DOCTYPE r SYSTEM \"" + url + "\"><r>&ent;</r>");
  std::string entdoc =
      write("netent.xml", "<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + url + "\">]><r>&ext;</r>");
  // The same URL is included once as text and once as XML, so both kinds of inclusion are tried.
  std::string inc = write("inc.xml", "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
                                     "<xi:include href=\"" +
                                         url +
                                         "\" parse=\"text\"/>"
                                         "<xi:include href=\"" +
                                         url + "\"/></r>");
  std::string xsd = write("s.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                   "<xs:include schemaLocation=\"" +
                                       url +
                                       "\"/>"
                                       "<xs:element name=\"r\"/></xs:schema>");
  std::string plain = write("plain.xml", "<r/>");
  const std::vector<std::vector<std::string>> runs = {
      {"--valid", doc},
      {"--loaddtd", "--noent", doc},
      {"--stream", "--valid", doc},
      {"--sax", "--loaddtd", doc},
      {"--noent", entdoc},
      {"--xinclude", inc},
      {"--stream", "--xinclude", inc},
      {"--schema", xsd, plain},
      {"--dtdvalid", url, plain},
      {url},
      {"--stream", url},
  };
  for (auto args : runs) {
    // Two options go in front, so args[2] is the first item of the listed run. It exists even for
    // the run that is only a URL.
    args.insert(args.begin(), {"--nonet", "--load-trace"});
    RunResult r = markprobe(args);
    EXPECT_LT(r.status, 128);
    // Two independent signs are checked: the load trace names no http resource, and the listener
    // has had no connection.
    EXPECT_FALSE(contains(r.err, "Loaded URL=\"http")) << args[2] << r.err;
    EXPECT_EQ(server.connections(), 0) << args[2] << " " << args.back() << r.err;
  }
  // SAX mode with a W3C schema reads the input itself: a network name is
  // refused like everywhere else (a short timeout: the listener never answers).
  std::string local = write("local.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                         "<xs:element name=\"r\"/></xs:schema>");
  RunOptions sax;
  sax.args = {"--nonet", "--sax", "--noout", "--schema", local, url};
  sax.timeout_seconds = 10;
  RunResult r = run_tool("markprobe", sax);
  EXPECT_EQ(r.status, 4) << r.err;
  // Compares the whole of err, so any further message would fail the test too.
  EXPECT_EQ(r.err, "Can't open " + url + "\n");
  EXPECT_EQ(server.connections(), 0);

  // The status of a refused load depends on what the URL was for: 3 for the document's own DTD
  // under --valid, 4 for the input itself, 2 for the DTD given to --dtdvalid.
  r = markprobe({"--nonet", "--noout", "--valid", doc});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "Attempt to load network entity " + url)) << r.err;
  r = markprobe({"--nonet", "--noout", url});
  EXPECT_EQ(r.status, 4);
  r = markprobe({"--nonet", "--noout", "--dtdvalid", url, plain});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "Could not parse DTD " + url + "\n")) << r.err;

  // The listener does see a fetch without --nonet, so the checks above mean
  // something. It never answers; a short run is enough for the connect.
  RunOptions opts;
  opts.args = {"--noout", "--valid", doc};
  opts.timeout_seconds = 2;
  // The result is dropped: with a server that never answers, only the attempt to connect matters.
  run_tool("markprobe", opts);
  EXPECT_GE(server.connections(), 1);
}

} // namespace

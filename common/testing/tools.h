/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The kit's own programs as their tests run them: each tool with the environment its tests start
// from, so that no test inherits a setting that changes what the tool does.
#pragma once

#include <gtest/gtest.h>

#include "common/testing/run.h"

// Runs build/bin/<tool> ("flagvine", "prefcast", "kitpress", "blobkit", "markprobe") with
// `opts`; the tool's default environment lies under opts.env, whose entries win.
//   flagvine   an empty environment but FLAGVINE_LIBDIR="" (the default search path off)
//   prefcast   LC_ALL=C.UTF-8; LANGUAGE and G_MESSAGES_DEBUG unset
//   kitpress   LC_ALL=C.UTF-8; PATH=/nonexistent; MARKPROBE, JSON_GLIB_FORMAT,
//              GDK_PIXBUF_PIXDATA, CC and MSYSTEM unset
//   blobkit    LC_ALL=C.UTF-8
//   markprobe  SGML_CATALOG_FILES, XML_CATALOG_FILES and MARKPROBE_INDENT unset
RunResult run_tool(const std::string &tool, RunOptions opts);
RunResult run_tool(const std::string &tool, const std::vector<std::string> &args,
                   const Env &env = {});

// The whole outcome of a run in one check: standard output, standard error, status.
#define EXPECT_RUN(result, out_, err_, status_)                                                    \
  do {                                                                                             \
    const RunResult &r_ = (result);                                                                \
    EXPECT_EQ(r_.out, out_);                                                                       \
    EXPECT_EQ(r_.err, err_);                                                                       \
    EXPECT_EQ(r_.status, status_);                                                                 \
  } while (0)

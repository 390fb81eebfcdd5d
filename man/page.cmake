# SPDX-License-Identifier: LGPL-2.1-or-later
# cmake -DTOOL=name -DSUMMARY=text -DDOC=docs/name.md -DFILTER=tables.lua -DPANDOC=path
#       -DVERSION=x.y.z -DOUT=name.1 -P page.cmake
# A tool's man page from its user's page in docs/: a NAME section from the summary, the page's
# own title dropped and its sections raised one level, tables turned into lists.
file(READ "${DOC}" text)
string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
string(REGEX REPLACE "(^|\n)## " "\\1# " text "${text}")
set(source "${OUT}.md")
file(WRITE "${source}" "# NAME\n\n${TOOL} - ${SUMMARY}\n\n# DESCRIPTION\n${text}")
string(TOUPPER "${TOOL}" title)
execute_process(COMMAND "${PANDOC}" --standalone --from=markdown --to=man
    "--lua-filter=${FILTER}" --metadata=title=${title} --metadata=section=1
    --metadata=date= "--metadata=header=The kit" "--metadata=footer=kit ${VERSION}"
    "--output=${OUT}" "${source}"
  RESULT_VARIABLE status)
file(REMOVE "${source}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pandoc failed on ${DOC}")
endif()

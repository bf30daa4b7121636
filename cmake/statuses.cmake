# The statuses the modules write into their callers' fields, from one table
# (kit/statuses.txt): sales_ledger_statuses(TABLE HEADER) writes the C header
# of their constants and sets, for each field, <FIELD>_STATUSES to its
# level-88 lines, which the field's copybook template takes in its
# @<FIELD>_STATUSES@ place.

# Words wrapped into COBOL comment lines that end before column 73.
function(_cobol_comment words out)
  string(REPLACE ";" "<semicolon>" words "${words}")
  string(REPLACE " " ";" words "${words}")
  set(prefix "      *    ")
  set(lines "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${prefix}${line} ${word}" length)
    if(NOT line STREQUAL "" AND length GREATER 72)
      string(APPEND lines "${prefix}${line}\n")
      set(line "${word}")
    elseif(line STREQUAL "")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND lines "${prefix}${line}\n")
  string(REPLACE "<semicolon>" ";" lines "${lines}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(sales_ledger_statuses table header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(READ ${table} content)
  # Semicolons in the words would split CMake's list of lines.
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(constants "")
  set(fields "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Z0-9]+) *\\| *([0-9][0-9][0-9][0-9][0-9]) *\\| *([A-Z0-9_]+) *\\| *([^\"\\]+)$")
      message(FATAL_ERROR "${table}: not a status line: ${line}")
    endif()
    set(field ${CMAKE_MATCH_1})
    set(code ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    string(REPLACE "<semicolon>" ";" words "${CMAKE_MATCH_4}")
    if(NOT field IN_LIST fields)
      list(APPEND fields ${field})
      set(${field}_STATUSES "")
      string(APPEND constants "\n/* ${field} */\n")
    endif()
    string(APPEND constants "#define SL_${field}_${name} \"${code}\"\n#define SL_${field}_${name}_TEXT \"${words}\"\n")
    _cobol_comment("${words}" comment)
    string(REPLACE "_" "-" cobol_name "${field}-${name}")
    string(LENGTH "${cobol_name}" length)
    math(EXPR pad "28 - ${length}")
    string(REPEAT " " ${pad} spaces)
    string(APPEND ${field}_STATUSES "${comment}           88  ${cobol_name}${spaces}VALUE ${code}.\n")
  endforeach()

  foreach(field IN LISTS fields)
    # The last line's end is the template's own.
    string(REGEX REPLACE "\n$" "" block "${${field}_STATUSES}")
    set(${field}_STATUSES "${block}" PARENT_SCOPE)
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT [=[/*
 * sales_ledger_status.h: the statuses the modules write into their callers'
 * fields, by name (included by sales_ledger.h). SL_<MODULE>_<NAME> is a
 * five-digit status of the module's status field (INVPOSTG: run_status,
 * ACMAPGET: status, ACUSECHK: result), to compare with memcmp(field, ..., 5);
 * SL_<MODULE>_<NAME>_TEXT says what it means, as the ledger program says it.
 * The copybooks give the same statuses as level-88 names under the field
 * (INVPOSTG-ROLLED-BACK under INVPOSTG-RUN-STATUS).
 */
#ifndef SALES_LEDGER_STATUS_H
#define SALES_LEDGER_STATUS_H
@constants@
#endif /* SALES_LEDGER_STATUS_H */
]=] @ONLY)
endfunction()

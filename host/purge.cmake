# Host modules called by the purges.

# add_journaled_module(NAME DIRECTORY kind...): a host module whose entry takes
# one pointer per kind, in order (a number: a text or digits field of that
# width; H: a handle), and only writes its call to the journal. Every such
# module is built from the one source purge/journaled_module.cpp.
function(add_journaled_module name directory)
  set(parameters "")
  set(arguments "")
  set(widths "")
  set(index 0)
  foreach(kind IN LISTS ARGN)
    math(EXPR index "${index} + 1")
    list(APPEND parameters "void *a${index}")
    list(APPEND arguments "a${index}")
    if(kind STREQUAL "H")
      list(APPEND widths "kHandle")
    else()
      list(APPEND widths "${kind}")
    endif()
  endforeach()
  list(JOIN parameters ", " parameters)
  list(JOIN arguments ", " arguments)
  list(JOIN widths ", " widths)
  add_host_module(${name} "${directory}" ${CMAKE_CURRENT_SOURCE_DIR}/purge/journaled_module.cpp)
  target_compile_definitions(${name} PRIVATE MODULE_NAME=${name} "MODULE_PARAMETERS=${parameters}"
                                             "MODULE_ARGUMENTS=${arguments}" "MODULE_WIDTHS=${widths}")
endfunction()

# The session fields that close a parameter list (company, unit, DBMS name,
# environment, connection), and its last three alone.
set(context 2 8 15 H H)
set(dbms_and_handles 15 H H)

# Tax-code dependants: mode, (key,) fiscal code, context.
add_journaled_module(TAXDEL01 PGMS/DEL 1 4 ${context})
add_journaled_module(TAXDEL02 PGMS/DEL 1 15 4 ${context})

# Product purge: the log writer, the item-master follow-up update (item,
# context) and the dependants, each with the parameter list its call gives it.
add_host_module(AUDTRAIL PGMS/INS purge/AUDTRAIL.cpp)
add_journaled_module(PRDMSTUP PGMS/UPD 16 ${context})
add_journaled_module(DEPDEL01 PGMS/DEL 1 16 ${context})
add_journaled_module(DEPDEL02 PGMS/DEL 1 16 ${context})
add_journaled_module(DEPDEL03 PGMS/DEL 1 16 10 3 ${context})
add_journaled_module(DEPDEL04 PGMS/DEL 1 16 16 10 10 1 ${context})
add_journaled_module(DEPDEL05 PGMS/DEL 1 16 ${context})
add_journaled_module(DEPDEL06 PGMS/DEL 1 16 ${context})
add_journaled_module(DEPDEL07 PGMS/DEL 1 15 15 3 16 8 10 10 ${context})
add_journaled_module(DEPDEL08 PGMS/DEL 1 16 5 10 10 15 ${context})
add_journaled_module(DEPDEL09 PGMS/DEL 1 16 2 6 ${dbms_and_handles})
add_journaled_module(DEPDEL10 PGMS/DEL 1 16 4 ${context})
add_journaled_module(DEPDEL11 PGMS/DEL 1 16 8 10 ${context})
add_journaled_module(DEPDEL12 PGMS/DEL 1 16 20 ${context})
add_journaled_module(DEPDEL13 PGMS/DEL 1 16 ${context})
add_journaled_module(DEPDEL14 PGMS/DEL 1 16 ${context})
add_journaled_module(DEPDEL15 PGMS/DEL 1 16 ${dbms_and_handles})
add_journaled_module(DEPDEL16 PGMS/DEL 1 16 1 5 8 ${context})
add_journaled_module(DEPDEL17 PGMS/DEL 1 16 5 8 ${context})
add_journaled_module(DEPDEL18 PGMS/DEL 1 16 ${dbms_and_handles})
add_journaled_module(DEPDEL19 PGMS/DEL 1 16 3 15 ${context})
add_journaled_module(DEPDEL20 PGMS/DEL 1 16 2 16 16 ${context})
add_journaled_module(DEPDEL21 PGMS/DEL 1 16 2 ${context})
add_journaled_module(DEPDEL22 PGMS/DEL 1 16 ${context})
add_journaled_module(DEPDEL23 PGMS/DEL 1 16 80 1 ${dbms_and_handles})
add_journaled_module(DEPDEL24 PGMS/DEL 1 16 6 ${context})
add_journaled_module(DEPDEL25 PGMS/DEL 1 15 16 8 8 ${context})
add_journaled_module(DEPDEL26 PGMS/DEL 1 16 5 11 ${context})
add_journaled_module(DEPDEL27 PGMS/DEL 1 16 5 ${context})
add_journaled_module(DEPDEL28 PGMS/DEL 1 1 16 16 1 10 10 ${context})

# The symbol check of static libraries stacked in layers: no library refers to a symbol that only a library it
# may not use defines, and none refers to printing on standard output (printf, puts, stdout, std::cout and the
# forms the compiler turns them into) or to abort. mingw writes printf inline over its own vfprintf, so there
# printf itself goes unseen; the Linux build sees it in the shared code.
#
# meterly_symbol_check(<name> [WHEN_BUILT] LIBRARIES <target>...) writes the check's input for those
# libraries; a library may use those named in its METERLY_BELOW property. The command that runs it is left in
# the global property METERLY_SYMBOL_CHECK_<name>, for a test. With WHEN_BUILT the target <name> runs it
# after every build of the libraries, so a failure fails the build.
#
# Script mode: cmake -DNM=<nm> -DINPUT=<file> -P symbol_check.cmake, where the file sets LIBRARIES and, for
# each of them, ARCHIVE_<library> and BELOW_<library>.

set(METERLY_FORBIDDEN_SYMBOLS printf __printf_chk vprintf __vprintf_chk puts putchar stdout _ZSt4cout abort)

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED INPUT)
  cmake_policy(VERSION 3.25)
  include("${INPUT}")

  # The symbols of an archive nm lists with `options`, as "<name> <type>" lines.
  function(read_symbols out archive)
    execute_process(COMMAND "${NM}" ${ARGN} -P "${archive}"
                    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${NM} could not read ${archive}: ${error}")
    endif()
    # Member headers read "lib.a[member.o]:"; brackets would group list items.
    string(REPLACE "[" "(" text "${text}")
    string(REPLACE "]" ")" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${out} "${lines}" PARENT_SCOPE)
  endfunction()

  # Who defines each symbol: only strong definitions count (inline functions and templates are weak and may
  # be defined in every library that uses them).
  foreach(library IN LISTS LIBRARIES)
    read_symbols(lines "${ARCHIVE_${library}}" -g --defined-only)
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ ]+) [TDBRGSC]")
        set("owner_${CMAKE_MATCH_1}" ${library})
      endif()
    endforeach()
  endforeach()

  set(problems "")
  foreach(library IN LISTS LIBRARIES)
    read_symbols(lines "${ARCHIVE_${library}}" -u)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^([^ ]+) U")
        continue()
      endif()
      set(symbol "${CMAKE_MATCH_1}")
      if(symbol IN_LIST METERLY_FORBIDDEN_SYMBOLS)
        list(APPEND problems "${library} refers to ${symbol}, which no layer may call")
      elseif(DEFINED "owner_${symbol}")
        set(owner "${owner_${symbol}}")
        if(NOT owner STREQUAL library AND NOT owner IN_LIST BELOW_${library})
          list(APPEND problems "${library} refers to ${symbol} of ${owner}, which it does not stand on")
        endif()
      endif()
    endforeach()
  endforeach()

  if(problems)
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n  " text)
    # The names as the source spells them, where c++filt is at hand.
    find_program(CXXFILT NAMES c++filt)
    if(CXXFILT)
      file(WRITE "${INPUT}.problems" "${text}")
      execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${INPUT}.problems" OUTPUT_VARIABLE demangled
                      RESULT_VARIABLE status)
      if(status EQUAL 0)
        set(text "${demangled}")
      endif()
    endif()
    message(FATAL_ERROR "The symbol check failed:\n  ${text}")
  endif()
  return()
endif()

set(METERLY_SYMBOL_CHECK_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(meterly_symbol_check name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WHEN_BUILT" "" "LIBRARIES")
  set(input "${CMAKE_CURRENT_BINARY_DIR}/${name}.input.cmake")
  set(content "set(LIBRARIES ${arg_LIBRARIES})\n")
  foreach(library IN LISTS arg_LIBRARIES)
    get_target_property(below ${library} METERLY_BELOW)
    if(NOT below)
      set(below "")
    endif()
    string(APPEND content "set(ARCHIVE_${library} \"$<TARGET_FILE:${library}>\")\nset(BELOW_${library} ${below})\n")
  endforeach()
  file(GENERATE OUTPUT "${input}" CONTENT "${content}")
  set(command "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DINPUT=${input}" -P "${METERLY_SYMBOL_CHECK_SCRIPT}")
  set_property(GLOBAL PROPERTY METERLY_SYMBOL_CHECK_${name} "${command}")
  if(arg_WHEN_BUILT)
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}.checked")
    set(archives "")
    foreach(library IN LISTS arg_LIBRARIES)
      list(APPEND archives "$<TARGET_FILE:${library}>")
    endforeach()
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${command}
      COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
      DEPENDS ${arg_LIBRARIES} ${archives} "${METERLY_SYMBOL_CHECK_SCRIPT}" "${input}"
      COMMENT "Checking the symbols of ${name}"
      VERBATIM)
    add_custom_target(${name} ALL DEPENDS "${stamp}")
  endif()
endfunction()

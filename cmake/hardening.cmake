# Hardening of the project's own code. Included after deps.cmake: third-party code built alongside (GoogleTest
# in the Windows build) keeps its own flags.
#
# Every build: the stack protector on functions with arrays or locals whose address is taken (mingw links
# its libssp for it), the processor's control-flow protection on x86-64, and on Linux programs that are
# position-independent with their relocations made read-only before main (full RELRO). Builds with
# optimisation and without a sanitizer also take the C library's checked forms of the memory and string
# functions (_FORTIFY_SOURCE, level 3 where the compiler and the C library have it): they need optimisation
# to see sizes, and the sanitizers check the same themselves.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  check_cxx_compiler_flag(-fcf-protection METERLY_HAVE_CF_PROTECTION)
  if(METERLY_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
endif()

if(NOT WIN32)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  add_link_options(-Wl,-z,relro,-z,now)
endif()

string(FIND "${CMAKE_CXX_FLAGS}" "-fsanitize=" METERLY_SANITIZED)
if(METERLY_SANITIZED EQUAL -1)
  set(METERLY_FORTIFY ON)
  # Level 3 where the C library takes it: glibc before 2.34 warns that it treats it as 2.
  # (mingw's checked functions are in the libssp the stack protector links.)
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -Werror")
  set(CMAKE_REQUIRED_LINK_OPTIONS -fstack-protector-strong)
  check_cxx_source_compiles([[
    #include <cstring>
    int main(int argc, char** argv) { char copy[8]; std::strcpy(copy, argv[0]); return copy[0] + argc; }
  ]] METERLY_HAVE_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(METERLY_HAVE_FORTIFY_3)
    set(level 3)
  else()
    set(level 2)
  endif()
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=${level}>")
else()
  set(METERLY_FORTIFY OFF)
endif()

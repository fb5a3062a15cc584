# Third-party code comes from Debian packages. The mingw build cannot search /usr/include (it holds the
# host's C library), so header-only packages are exposed to it through a folder of links of their own.

if(CMAKE_CROSSCOMPILING)
  set(_hdr_root "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${_hdr_root}")
  if(NOT EXISTS "/usr/include/nlohmann/json.hpp")
    message(FATAL_ERROR "nlohmann/json.hpp not found: run scripts/install-deps")
  endif()
  file(CREATE_LINK "/usr/include/nlohmann" "${_hdr_root}/nlohmann" SYMBOLIC)
  add_library(meterly_json INTERFACE)
  target_include_directories(meterly_json SYSTEM INTERFACE "${_hdr_root}")
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  add_library(meterly_json INTERFACE)
  target_link_libraries(meterly_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# stb (libstb-dev): PNG decoding and TrueType rasterising, header-only, included as <stb/...>.
if(NOT EXISTS "/usr/include/stb/stb_truetype.h")
  message(FATAL_ERROR "stb/stb_truetype.h not found: run scripts/install-deps")
endif()
add_library(meterly_stb INTERFACE)
if(CMAKE_CROSSCOMPILING)
  file(CREATE_LINK "/usr/include/stb" "${_hdr_root}/stb" SYMBOLIC)
  target_include_directories(meterly_stb SYSTEM INTERFACE "${_hdr_root}")
endif()

if(METERLY_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # GoogleTest is built from Debian's source package with the cross compiler.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)  # defines GTest::gtest
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# SQLite (the history database): the amalgamation npm's better-sqlite3 package carries, installed by
# scripts/install-deps without running the package's install scripts, so that both builds compile the same
# version. Its own warnings are not ours.
set(METERLY_SQLITE_DIR "${CMAKE_SOURCE_DIR}/node_modules/better-sqlite3/deps/sqlite3")
if(NOT EXISTS "${METERLY_SQLITE_DIR}/sqlite3.c")
  message(FATAL_ERROR "${METERLY_SQLITE_DIR}/sqlite3.c not found: run scripts/install-deps")
endif()
add_library(meterly_sqlite STATIC "${METERLY_SQLITE_DIR}/sqlite3.c")
target_include_directories(meterly_sqlite SYSTEM PUBLIC "${METERLY_SQLITE_DIR}")
target_compile_definitions(meterly_sqlite PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_DQS=0
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED
  SQLITE_OMIT_SHARED_CACHE
  SQLITE_USE_ALLOCA
  # The database and its journal files are readable by their user only.
  SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
set_source_files_properties("${METERLY_SQLITE_DIR}/sqlite3.c" PROPERTIES COMPILE_OPTIONS "-w;-O2")
find_package(Threads REQUIRED)
target_link_libraries(meterly_sqlite PRIVATE Threads::Threads)
if(NOT WIN32)
  target_link_libraries(meterly_sqlite PRIVATE ${CMAKE_DL_LIBS} m)
endif()

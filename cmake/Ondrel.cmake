# Helpers shared by every package of the project.
#
#   ondrel_add_library(<name> [WIDGETS] [DIR <dir>] [DEPS <targets>...])
#     A static library made of every .cpp/.h in <dir> (default: the current source
#     folder, not recursive). Includes are written from the repository root, e.g.
#     #include "ondrel_core/utils/json.h". Only libraries marked WIDGETS may link
#     Qt6::Widgets.
#
#   ondrel_add_test(<name> SOURCES <files>... [DEPS <targets>...] [WIDGETS])
#     A QtTest executable registered with CTest. Display tests run offscreen. A program
#     listed in cmake/TestNets.cmake gets its loopback blocks (see test_net.h); one that
#     changes the loopback runs in a network namespace of its own; QTRY_* waits get a
#     generous deadline (test_waits.h).
#
#   ondrel_add_subdirs()
#     Adds every direct subfolder that has a CMakeLists.txt.

function(ondrel_add_library name)
  cmake_parse_arguments(ARG "WIDGETS" "DIR" "DEPS;EXTRA_SOURCES" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h ${ARG_DIR}/*.qrc)
  add_library(${name} STATIC ${_srcs} ${ARG_EXTRA_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC Qt6::Core ${ARG_DEPS})
  if(ARG_WIDGETS)
    target_link_libraries(${name} PUBLIC Qt6::Widgets)
  endif()
endfunction()

function(ondrel_add_test name)
  cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE Qt6::Core Qt6::Test ${ARG_DEPS})
  if(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  endif()
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/ondrel_core/tests/support/test_waits.h)
  ondrel_test_nets_of(${name} _nets)
  if(_nets)
    target_compile_definitions(${name} PRIVATE "ONDREL_TEST_NETS=${_nets}")
  endif()
  set(_abs)
  foreach(_src ${ARG_SOURCES})
    get_filename_component(_src ${_src} ABSOLUTE)
    list(APPEND _abs ${_src})
  endforeach()
  list(JOIN _abs "," _abs)
  set_property(GLOBAL APPEND PROPERTY ONDREL_TEST_PROGRAMS "${name}\t${_nets}\t${_abs}")
  if(${name} IN_LIST ONDREL_OWN_NAMESPACE_TESTS AND ONDREL_UNSHARE)
    # It changes the loopback while it runs: in a network namespace of its own (with its
    # loopback up), where no other program sees the change.
    add_test(NAME ${name} COMMAND ${ONDREL_UNSHARE} -rn sh -c "ip link set lo up && exec \"$0\""
             $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  # CTest's time-out is the one limit of a test program: Qt Test's own watchdog, which
  # aborts a test function (all its data rows together) after five minutes, is set far
  # beyond it.
  set(_function_timeout 7200000)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;ONDREL_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};QTEST_FUNCTION_TIMEOUT=${_function_timeout}"
    TIMEOUT 300)
  if(${name} IN_LIST ONDREL_OWN_NAMESPACE_TESTS AND NOT ONDREL_UNSHARE)
    # Without unshare they share the namespace and take turns.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK own-namespace)
  endif()
endfunction()

function(ondrel_add_subdirs)
  # CONFIGURE_DEPENDS: a folder added later is picked up by the next build.
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/TestNets.cmake)
find_program(ONDREL_UNSHARE unshare)

# <out> = the comma-separated blocks of test program <name> in the table, or empty.
function(ondrel_test_nets_of name out)
  set(_found)
  foreach(_entry ${ONDREL_TEST_NETS})
    if(_entry MATCHES "^${name}=(.+)$")
      set(_found ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Writes the table and every test program's sources for tst_test_nets; call after all tests.
function(ondrel_write_test_nets_manifest)
  get_property(_programs GLOBAL PROPERTY ONDREL_TEST_PROGRAMS)
  list(JOIN ONDREL_TEST_NETS "\n" _table)
  list(JOIN _programs "\n" _lines)
  list(JOIN ONDREL_OWN_NAMESPACE_TESTS "\n" _own)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/test_nets.txt
       CONTENT "[root]\n${PROJECT_SOURCE_DIR}\n[table]\n${_table}\n[own namespace]\n${_own}\n[programs]\n${_lines}\n" @ONLY)
endfunction()

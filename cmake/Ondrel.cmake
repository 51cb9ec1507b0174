# Helpers shared by every package of the project.
#
#   ondrel_add_library(<name> [WIDGETS] [DIR <dir>] [DEPS <targets>...])
#     A static library made of every .cpp/.h in <dir> (default: the current source
#     folder, not recursive). Includes are written from the repository root, e.g.
#     #include "ondrel_core/utils/json.h". Only libraries marked WIDGETS may link
#     Qt6::Widgets.
#
#   ondrel_add_test(<name> SOURCES <files>... [DEPS <targets>...] [WIDGETS])
#     A QtTest executable registered with CTest. Display tests run offscreen.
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
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;ONDREL_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    TIMEOUT 300)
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

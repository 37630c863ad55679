# The Windows program, Tarnlow.exe: a GUI-subsystem executable with WinMain,
# the icon, version information and manifest, linked statically so that it
# needs no DLL beyond the system's.
enable_language(RC)

add_executable(tarnlow WIN32
  ${CMAKE_CURRENT_LIST_DIR}/main_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/res/tarnlow.rc)
set_target_properties(tarnlow PROPERTIES OUTPUT_NAME Tarnlow)
target_link_libraries(tarnlow PRIVATE tarnlow_deploy tarnlow_warnings)
target_link_options(tarnlow PRIVATE -static -static-libgcc -static-libstdc++)

# The resource compiler finds the icon and manifest beside the .rc, the resource
# numbers in platform/win32, and the version in these definitions.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/res/tarnlow.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/res/tarnlow.ico;${CMAKE_CURRENT_LIST_DIR}/res/tarnlow.manifest")
target_include_directories(tarnlow PRIVATE ${CMAKE_CURRENT_LIST_DIR}/res ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(tarnlow PRIVATE
  TARNLOW_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  TARNLOW_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  TARNLOW_VERSION_PATCH=${PROJECT_VERSION_PATCH})

# The Win32 layer's system libraries (user32 and gdi32 for the dialogue,
# advapi32 for the registry); mingw links them by default, named here so the
# dependency is stated.
target_link_libraries(tarnlow_platform PUBLIC user32 gdi32 advapi32)

# The Win32 layer's own tests, for scripts/wine-test to run under Wine.
option(TARNLOW_WIN32_PLATFORM_TEST "Build the Win32 platform layer's tests (run under Wine)" OFF)
if(TARNLOW_WIN32_PLATFORM_TEST)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/wine ${PROJECT_BINARY_DIR}/tests/wine)
endif()

# Fails when a source above the platform layer names a platform.
set(forbidden
  "#[ \t]*if(def|ndef)?[ \t(]*(defined)?[ \t(]*(_WIN32|_WIN64|WIN32|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__)"
  "#[ \t]*include[ \t]*<(windows|winbase|winreg|winuser|shlwapi|io|direct)\\.h>"
  "#[ \t]*include[ \t]*<(unistd|fcntl|dirent|dlfcn|pthread|termios)\\.h>"
  "#[ \t]*include[ \t]*<sys/[a-z_]+\\.h>")
set(problems "")
foreach(layer registry deploy update data jet)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} lines)
    foreach(line IN LISTS lines)
      foreach(pattern ${forbidden})
        if(line MATCHES "${pattern}")
          string(APPEND problems "${source}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "Platform code above src/platform/:\n${problems}")
endif()

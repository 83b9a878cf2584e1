# Every library comes from Debian's packages (scripts/install-deps.sh).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system program_options)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive 3.6 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(pugixml REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(PkgConfig REQUIRED)
# msgpack-cxx and fast_float are header-only; their headers are on the default path.
pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)
# libharu ships neither a CMake package nor a pkg-config file.
find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)
find_library(HPDF_LIBRARY hpdf REQUIRED)
add_library(HPDF::HPDF UNKNOWN IMPORTED)
set_target_properties(HPDF::HPDF PROPERTIES IMPORTED_LOCATION ${HPDF_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${HPDF_INCLUDE_DIR})
# libfuse3 for the real file view of the mounts: only linked; its header is
# reached as <fuse3/fuse.h>, so the areas' compile flags stay as they are.
find_library(FUSE3_LIBRARY fuse3 REQUIRED)
add_library(FUSE3::FUSE3 UNKNOWN IMPORTED)
set_target_properties(FUSE3::FUSE3 PROPERTIES IMPORTED_LOCATION ${FUSE3_LIBRARY})
# The local display: EGL and OpenGL ES 2 (Mesa: its surfaceless platform and
# software renderer need no GPU or display), the window library for a real
# window where a display server is reachable, and libpng for screenshots.
# Only linked: their headers are on the default path, so the areas' compile
# flags (and with them the precompiled header) stay as they are.
foreach(display_lib EGL GLESv2 glfw png16 freetype X11)
  find_library(DISPLAY_${display_lib}_LIBRARY ${display_lib} REQUIRED)
  add_library(Display::${display_lib} UNKNOWN IMPORTED)
  set_target_properties(Display::${display_lib} PROPERTIES IMPORTED_LOCATION ${DISPLAY_${display_lib}_LIBRARY})
endforeach()
# libmodbus, the Modbus TCP client of the device nodes and the server of the
# simulated devices: only linked, like the display libraries; its header is
# reached as <modbus/modbus.h>.
pkg_check_modules(MODBUS REQUIRED libmodbus)
find_library(MODBUS_LIBRARY NAMES ${MODBUS_LIBRARIES} HINTS ${MODBUS_LIBRARY_DIRS} REQUIRED)
add_library(Modbus::modbus UNKNOWN IMPORTED)
set_target_properties(Modbus::modbus PROPERTIES IMPORTED_LOCATION ${MODBUS_LIBRARY})
# The Channel Access client library (libca, on libCom): the client component
# and the small C client of the server's tests. Debian ships only the shared
# objects; the calls used are declared in include/epics/caClientLibrary.h.
find_library(EPICS_CA_LIBRARY ca REQUIRED)
find_library(EPICS_COM_LIBRARY Com REQUIRED)
add_library(EPICS::ca UNKNOWN IMPORTED)
set_target_properties(EPICS::ca PROPERTIES IMPORTED_LOCATION ${EPICS_CA_LIBRARY})
add_library(EPICS::Com UNKNOWN IMPORTED)
set_target_properties(EPICS::Com PROPERTIES IMPORTED_LOCATION ${EPICS_COM_LIBRARY})
# DCMTK's data, RT plan and logging libraries: the DICOM plan reader. Only
# linked, like the display libraries: its headers are reached as
# <dcmtk/dcmrt/...> on the default path, so the areas' compile flags (and the
# precompiled header) stay as they are.
foreach(dcmtk_lib dcmrt dcmdata oflog ofstd)
  find_library(DCMTK_${dcmtk_lib}_LIBRARY ${dcmtk_lib} REQUIRED)
  add_library(DCMTK::${dcmtk_lib} UNKNOWN IMPORTED)
  set_target_properties(DCMTK::${dcmtk_lib} PROPERTIES IMPORTED_LOCATION ${DCMTK_${dcmtk_lib}_LIBRARY})
endforeach()

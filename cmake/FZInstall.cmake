# Installation: the two shared libraries, the public headers under
# include/FZImageOperatorLib, a CMake package giving the imported targets
# FZImageOperatorLib::FZImageOperatorLib and FZImageOperatorLib::FZPromptLib,
# and a pkg-config file; the program fz-tiepoints and its man page are
# installed beside them by tools/CMakeLists.txt. Examples, tests and
# benchmarks are never installed.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/FZImageOperatorLib)
set(FZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/FZImageOperatorLib)

target_include_directories(FZImageOperatorLib PUBLIC
  $<INSTALL_INTERFACE:${FZ_INSTALL_INCLUDEDIR}>)
target_include_directories(FZPromptLib PUBLIC
  $<INSTALL_INTERFACE:${FZ_INSTALL_INCLUDEDIR}>)

# The image library finds the prompt library beside it wherever the pair is
# installed.
set_target_properties(FZImageOperatorLib PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS FZImageOperatorLib FZPromptLib
  EXPORT FZImageOperatorLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
  include/CFZDataset.h
  include/CFZImage.h
  include/CFZImageBlockMatch.h
  include/CFZLocalImage.h
  include/CFZParabolaPeak.h
  include/CImageManager.h
  include/FZAdjust.h
  include/FZExport.h
  include/FZMatchPrecision.h
  include/FZTiePoints.h
  include/FZTiePointDataset.h
  include/FZStatus.h
  platform/FZPromptLib.h
  DESTINATION ${FZ_INSTALL_INCLUDEDIR})

install(EXPORT FZImageOperatorLibTargets
  NAMESPACE FZImageOperatorLib::
  DESTINATION ${FZ_INSTALL_CMAKEDIR})

configure_package_config_file(cmake/FZImageOperatorLibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/FZImageOperatorLibConfig.cmake
  INSTALL_DESTINATION ${FZ_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/FZImageOperatorLibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/FZImageOperatorLibConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/FZImageOperatorLibConfigVersion.cmake
  cmake/FindFZOpenCV.cmake
  DESTINATION ${FZ_INSTALL_CMAKEDIR})

# pkg-config: Debian's OpenCV packages ship no .pc file to require, so the
# OpenCV headers and libraries found at configure time are written in.
set(FZ_PC_OPENCV_CFLAGS)
foreach(dir IN LISTS FZOpenCV_INCLUDE_DIRS)
  string(APPEND FZ_PC_OPENCV_CFLAGS " -I${dir}")
endforeach()
set(FZ_PC_OPENCV_LIBS)
foreach(target IN LISTS FZOpenCV_LIBRARY_TARGETS)
  string(APPEND FZ_PC_OPENCV_LIBS " $<TARGET_LINKER_FILE:${target}>")
endforeach()
# The prefix is taken relative to the .pc file's own folder, so the
# installed tree can be moved or installed with another --prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(FZ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH FZ_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" FZ_PC_UP "${FZ_PC_UP}")
  set(FZ_PC_PREFIX "\${pcfiledir}/${FZ_PC_UP}")
endif()
configure_file(cmake/FZImageOperatorLib.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/FZImageOperatorLib.pc.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/FZImageOperatorLib.pc
  INPUT ${CMAKE_CURRENT_BINARY_DIR}/FZImageOperatorLib.pc.configured)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/FZImageOperatorLib.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

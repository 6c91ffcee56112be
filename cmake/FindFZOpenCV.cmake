# Finds OpenCV's core, imgproc and calib3d modules and provides the interface
# target FZOpenCV::OpenCV that links them.
#
# A full OpenCV installation ships OpenCVConfig.cmake, which is used when
# present. Debian's libopencv-core-dev, libopencv-imgproc-dev and
# libopencv-calib3d-dev ship neither a CMake package nor a pkg-config file, so
# otherwise the headers (under include/opencv4) and the three libraries are
# located directly.
#
# Either way FZOpenCV_LIBRARY_TARGETS names the library targets and
# FZOpenCV_INCLUDE_DIRS the header folders; the installed pkg-config file is
# written from them.

if(TARGET FZOpenCV::OpenCV)
  set(FZOpenCV_FOUND TRUE)
  return()
endif()

find_package(OpenCV QUIET CONFIG COMPONENTS core imgproc calib3d)

if(OpenCV_FOUND AND TARGET opencv_core AND TARGET opencv_imgproc AND TARGET opencv_calib3d)
  add_library(FZOpenCV::OpenCV INTERFACE IMPORTED)
  set_target_properties(FZOpenCV::OpenCV PROPERTIES
    INTERFACE_LINK_LIBRARIES "opencv_core;opencv_imgproc;opencv_calib3d")
  set(FZOpenCV_LIBRARY_TARGETS opencv_core opencv_imgproc opencv_calib3d)
  set(FZOpenCV_INCLUDE_DIRS ${OpenCV_INCLUDE_DIRS})
  set(FZOpenCV_FOUND TRUE)
  return()
endif()

find_path(FZOpenCV_INCLUDE_DIR opencv2/core/core_c.h PATH_SUFFIXES opencv4)
find_library(FZOpenCV_CORE_LIBRARY NAMES opencv_core)
find_library(FZOpenCV_IMGPROC_LIBRARY NAMES opencv_imgproc)
find_library(FZOpenCV_CALIB3D_LIBRARY NAMES opencv_calib3d)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FZOpenCV
  REQUIRED_VARS FZOpenCV_INCLUDE_DIR FZOpenCV_CORE_LIBRARY FZOpenCV_IMGPROC_LIBRARY
                FZOpenCV_CALIB3D_LIBRARY)

if(FZOpenCV_FOUND)
  add_library(FZOpenCV::core UNKNOWN IMPORTED)
  set_target_properties(FZOpenCV::core PROPERTIES
    IMPORTED_LOCATION "${FZOpenCV_CORE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FZOpenCV_INCLUDE_DIR}")
  add_library(FZOpenCV::imgproc UNKNOWN IMPORTED)
  set_target_properties(FZOpenCV::imgproc PROPERTIES
    IMPORTED_LOCATION "${FZOpenCV_IMGPROC_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FZOpenCV_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES FZOpenCV::core)
  add_library(FZOpenCV::calib3d UNKNOWN IMPORTED)
  set_target_properties(FZOpenCV::calib3d PROPERTIES
    IMPORTED_LOCATION "${FZOpenCV_CALIB3D_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FZOpenCV_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "FZOpenCV::core;FZOpenCV::imgproc")
  add_library(FZOpenCV::OpenCV INTERFACE IMPORTED)
  set_target_properties(FZOpenCV::OpenCV PROPERTIES
    INTERFACE_LINK_LIBRARIES "FZOpenCV::core;FZOpenCV::imgproc;FZOpenCV::calib3d")
  set(FZOpenCV_LIBRARY_TARGETS FZOpenCV::core FZOpenCV::imgproc FZOpenCV::calib3d)
  set(FZOpenCV_INCLUDE_DIRS ${FZOpenCV_INCLUDE_DIR})
endif()

mark_as_advanced(FZOpenCV_INCLUDE_DIR FZOpenCV_CORE_LIBRARY FZOpenCV_IMGPROC_LIBRARY
                 FZOpenCV_CALIB3D_LIBRARY)

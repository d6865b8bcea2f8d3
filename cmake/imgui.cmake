# Dear ImGui 1.86 for both targets.
#   mwb_imgui           the core library (imgui.h)
#   mwb_imgui_backends  the platform and renderer backends of the GUI host:
#                       GLFW + OpenGL3 on Linux, Win32 + OpenGL3 on Windows
if(TARGET mwb_imgui)
  return()
endif()

if(NOT MWB_TARGET_WINDOWS)
  # Debian's libimgui-dev: headers in /usr/include/imgui, one static archive
  # that also holds the backends.
  find_path(MWB_IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
  find_library(MWB_IMGUI_LIBRARY NAMES libimgui.a imgui REQUIRED)
  # Debian builds ImGui against its stb package (font rasteriser, rectangle
  # packer), so the archive needs libstb beside it.
  find_library(MWB_STB_LIBRARY NAMES stb REQUIRED)
  add_library(mwb_imgui INTERFACE)
  target_include_directories(mwb_imgui SYSTEM INTERFACE "${MWB_IMGUI_INCLUDE_DIR}")
  target_link_libraries(mwb_imgui INTERFACE "${MWB_IMGUI_LIBRARY}" "${MWB_STB_LIBRARY}")

  find_package(glfw3 REQUIRED)
  find_package(OpenGL REQUIRED)
  add_library(mwb_imgui_backends INTERFACE)
  target_include_directories(mwb_imgui_backends SYSTEM INTERFACE "${MWB_IMGUI_INCLUDE_DIR}/backends")
  target_link_libraries(mwb_imgui_backends INTERFACE mwb_imgui glfw OpenGL::GL ${CMAKE_DL_LIBS})
else()
  # Built from Debian's source package by scripts/build-windows-deps.sh into
  # MWB_WIN_DEPS_DIR, in Debian's layout: one archive with the core, the
  # std::string helpers and the Win32 + OpenGL3 backends.
  set(MWB_IMGUI_INCLUDE_DIR "${MWB_WIN_DEPS_DIR}/include/imgui")
  set(MWB_IMGUI_LIBRARY "${MWB_WIN_DEPS_DIR}/lib/libimgui.a")
  if(NOT EXISTS "${MWB_IMGUI_INCLUDE_DIR}/imgui.h" OR NOT EXISTS "${MWB_IMGUI_LIBRARY}")
    message(FATAL_ERROR "Dear ImGui for Windows is missing in ${MWB_WIN_DEPS_DIR}; "
      "run: bash scripts/build-windows-deps.sh ${MWB_WIN_DEPS_DIR}")
  endif()
  # The archive holds the backends too, so the system libraries they need
  # follow it on every link line: opengl32 (the WGL context), gdi32 (pixel
  # formats, icon bitmaps), dwmapi (the Win32 backend's composition helper).
  # opengl32 and dwmapi are no KnownDLLs: delay-loaded (cmake/delay_load.cmake).
  include("${PROJECT_SOURCE_DIR}/cmake/delay_load.cmake")
  mwb_delay_import(opengl32)
  mwb_delay_import(dwmapi)
  add_library(mwb_imgui INTERFACE)
  target_include_directories(mwb_imgui SYSTEM INTERFACE "${MWB_IMGUI_INCLUDE_DIR}")
  target_link_libraries(mwb_imgui INTERFACE "${MWB_IMGUI_LIBRARY}" mwb_delay_opengl32 gdi32 mwb_delay_dwmapi)

  add_library(mwb_imgui_backends INTERFACE)
  target_include_directories(mwb_imgui_backends SYSTEM INTERFACE "${MWB_IMGUI_INCLUDE_DIR}/backends")
  target_link_libraries(mwb_imgui_backends INTERFACE mwb_imgui)
endif()

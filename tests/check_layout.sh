#!/usr/bin/env bash
# Layout rules that the compiler does not check:
#   <windows.h> only in src/platform/win32/, the Windows GUI host and Win32 tests;
#   imgui only in src/main/, ui_kit/ and the demonstration program (demo/);
#   no relative "../" includes;
#   the application model (src/main/app/) includes nothing of the views, the
#   UI kit or Dear ImGui, so no include cycle runs between model and views.
set -u
root=${1:?project root}
cd "$root"
bad=0
hits=$(grep -rlE '#include\s*[<"]windows\.h[>"]' src ui_kit 2>/dev/null | grep -vE '^src/platform/win32/|^ui_kit/src/host/win32|^src/main/host/win32' || true)
if [ -n "$hits" ]; then echo "windows.h outside the Win32 layer:"; echo "$hits"; bad=1; fi
hits=$(grep -rlE '#include\s*[<"]imgui' src 2>/dev/null | grep -vE '^src/main/' || true)
if [ -n "$hits" ]; then echo "imgui outside src/main and ui_kit:"; echo "$hits"; bad=1; fi
hits=$(grep -rnE '#include\s*"\.\./' src ui_kit tests 2>/dev/null || true)
if [ -n "$hits" ]; then echo "relative includes:"; echo "$hits"; bad=1; fi
hits=$(grep -rnE '#include\s*[<"](imgui|ui_kit/|views/|frame/|GLFW|GL/)' src/main/app 2>/dev/null || true)
if [ -n "$hits" ]; then echo "UI includes in the application model (src/main/app):"; echo "$hits"; bad=1; fi
hits=$(grep -nE 'mwb_(ui_kit|imgui|app_views|frame|gui_host)' src/main/app/CMakeLists.txt 2>/dev/null || true)
if [ -n "$hits" ]; then echo "the application model links UI libraries:"; echo "$hits"; bad=1; fi
if [ $bad -eq 0 ]; then echo "layout rules hold"; fi
exit $bad

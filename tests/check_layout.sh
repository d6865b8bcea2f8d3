#!/usr/bin/env bash
# Layout rules that the compiler does not check:
#   <windows.h> only in src/platform/win32/, the Windows GUI host and Win32 tests;
#   imgui only in src/main/, ui_kit/ and the demonstration program (demo/);
#   no relative "../" includes;
#   the application model (src/main/app/) includes nothing of the views, the
#   UI kit or Dear ImGui, so no include cycle runs between model and views;
#   the views (src/main/views/) take plain values: no file of theirs reaches
#   a header of the ports (src/platform/) or of the audit log, directly or
#   through other headers, and they link neither.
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

# The project's headers a file reaches through quoted includes, each once,
# as "header<TAB>the file that includes it". Quoted paths are rooted at src/,
# src/main/ or a library's include folder.
reached_headers() {
  local -A seen=()
  local queue=("$@") file inc found root
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while IFS= read -r inc; do
      found=
      for root in src src/main ui_kit/include base/include; do
        if [ -f "$root/$inc" ]; then found="$root/$inc"; break; fi
      done
      [ -n "$found" ] || continue
      [ -z "${seen[$found]:-}" ] || continue
      seen[$found]=1
      printf '%s\t%s\n' "$found" "$file"
      queue+=("$found")
    done < <(sed -nE 's/^\s*#\s*include\s*"([^"]+)".*/\1/p' "$file")
  done
}
hits=$(reached_headers src/main/views/*.hpp src/main/views/*.cpp | grep -E '^src/(platform|audit_log)/' || true)
if [ -n "$hits" ]; then echo "the views reach the ports or the audit log (header, included by):"; echo "$hits"; bad=1; fi
hits=$(grep -nE 'mwb_(platform|audit_log|app|frame)\b' src/main/views/CMakeLists.txt 2>/dev/null || true)
if [ -n "$hits" ]; then echo "the views link the ports, the audit log or the application:"; echo "$hits"; bad=1; fi
if [ $bad -eq 0 ]; then echo "layout rules hold"; fi
exit $bad

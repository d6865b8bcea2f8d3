# Delay-loaded system DLLs for the Windows target. The program runs elevated,
# and Windows looks for a load-time import that is not one of its KnownDLLs
# beside the exe first, where a standard user may have placed a DLL of that
# name. Such DLLs are linked through delay-import libraries instead: they load
# at their first call, after the program's first act has restricted every
# load by name to the system folder (SetDefaultDllDirectories).
#
# mwb_delay_import(NAME) makes the imported library target mwb_delay_NAME from
# the toolchain's import library libNAME.a: a module-definition file of all
# its exports, then dlltool --output-delaylib. Link it in place of NAME; a
# function it lacks fails the link rather than becoming a load-time import.
include_guard(GLOBAL)

find_program(MWB_DLLTOOL NAMES ${MWB_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
find_program(MWB_NM NAMES ${MWB_MINGW_TRIPLE}-nm nm REQUIRED)

function(mwb_delay_import name)
  if(TARGET mwb_delay_${name})
    return()
  endif()
  find_file(_implib_${name} lib${name}.a PATHS "/usr/${MWB_MINGW_TRIPLE}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(implib "${_implib_${name}}")
  set(dir "${CMAKE_BINARY_DIR}/delay-load")
  set(def "${dir}/${name}.def")
  set(out "${dir}/lib${name}-delay.a")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND "${MWB_NM}" -g "${implib}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${MWB_NM} could not list ${implib}")
  endif()
  string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^[ \t]I __imp_" "")
  list(REMOVE_DUPLICATES imports)
  list(SORT imports)
  if(NOT imports)
    message(FATAL_ERROR "${implib} names no exports")
  endif()
  list(JOIN imports "\n  " exports)
  file(WRITE "${def}" "LIBRARY ${name}.dll\nEXPORTS\n  ${exports}\n")
  execute_process(COMMAND "${MWB_DLLTOOL}" --input-def "${def}" --dllname "${name}.dll" --output-delaylib "${out}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${MWB_DLLTOOL} could not make the delay-import library of ${name}.dll")
  endif()
  add_library(mwb_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(mwb_delay_${name} PROPERTIES IMPORTED_LOCATION "${out}")
endfunction()

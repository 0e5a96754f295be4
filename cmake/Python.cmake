# python_embed: the embedded Python 3.11 interpreter, Debian's own build.
#
# The flags come from the python3-embed.pc file of Debian's python3.11-dev, read by the
# system's pkg-config with PKG_CONFIG_PATH and PKG_CONFIG_LIBDIR cleared, so that no
# other Python installed on the machine (pyenv, conda, a virtual environment on the
# PATH) is picked up. CORVANE_PYTHON_HOME is that build's prefix: the interpreter is
# started with it as its home, so it finds its standard library without searching the
# PATH for a python executable.
set(CORVANE_PYTHON_PC /usr/lib/x86_64-linux-gnu/pkgconfig/python3-embed.pc)
if(NOT EXISTS ${CORVANE_PYTHON_PC})
  message(FATAL_ERROR "${CORVANE_PYTHON_PC} is missing: install Debian's python3.11-dev")
endif()

function(corvane_python_pc out)
  execute_process(
    COMMAND env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR /usr/bin/pkg-config ${ARGN} ${CORVANE_PYTHON_PC}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "/usr/bin/pkg-config ${ARGN} ${CORVANE_PYTHON_PC} failed")
  endif()
  separate_arguments(value UNIX_COMMAND "${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

corvane_python_pc(python_include_flags --cflags-only-I)
corvane_python_pc(python_other_cflags --cflags-only-other)
corvane_python_pc(python_libs --libs)
corvane_python_pc(python_prefix --variable=prefix)
list(TRANSFORM python_include_flags REPLACE "^-I" "")

add_library(python_embed INTERFACE)
# SYSTEM: the interpreter's headers do not follow our warning flags.
target_include_directories(python_embed SYSTEM INTERFACE ${python_include_flags})
target_compile_options(python_embed INTERFACE ${python_other_cflags})
target_compile_definitions(python_embed INTERFACE PY_SSIZE_T_CLEAN "CORVANE_PYTHON_HOME=\"${python_prefix}\"")
target_link_libraries(python_embed INTERFACE ${python_libs})

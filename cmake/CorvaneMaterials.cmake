# corvane_material_images(<target> PREFIX <prefix> SOURCES <file.fx> ...): compiles each
# built-in material source during the build (corvane_cmat_build, Tools/CmatBuild) into a
# C++ file that defines `const SGrMaterialImage <prefix>_<FILE STEM IN UPPER CASE>`, and
# adds it to the target. Each image depends on its own source and the compiler only, so
# an edited source rebuilds its image alone; a source that does not compile fails the
# build with the compiler's lines.
function(corvane_material_images target)
  cmake_parse_arguments(A "" "PREFIX" "SOURCES" ${ARGN})
  foreach(source ${A_SOURCES})
    get_filename_component(stem ${source} NAME_WE)
    string(TOUPPER ${stem} upper)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/images/${stem}.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND corvane_cmat_build ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${output} ${A_PREFIX}_${upper}
      DEPENDS corvane_cmat_build ${CMAKE_CURRENT_SOURCE_DIR}/${source}
      COMMENT "Compiling material ${source}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
    # Each image is data alone under the same private name: compiled on its own, not in a batch.
    set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

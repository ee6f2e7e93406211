# Compiles the files under app/ into a table of names, bytes and content types.
function(tarvolin_embed_app target appdir)
  file(GLOB_RECURSE app_files CONFIGURE_DEPENDS ${appdir}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${appdir} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_app.cmake
    DEPENDS ${app_files} ${PROJECT_SOURCE_DIR}/cmake/embed_app.cmake
    COMMENT "Embedding the front end"
    VERBATIM)
  add_library(${target} STATIC ${out})
  tarvolin_layer(TARGETS ${target})
endfunction()

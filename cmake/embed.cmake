# Compiles the files under app/ into a table of names, bytes and content types.
# app.js is not a source file: it imports the modules of app/src/'s folders and
# the translations' lookup, and joins the files of app/src/ in the order listed
# in app/src/order.txt, each part between begin and end markers.
function(tarvolin_embed_app target appdir)
  file(GLOB_RECURSE app_files CONFIGURE_DEPENDS ${appdir}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
  set(appjs ${CMAKE_CURRENT_BINARY_DIR}/app.js)
  find_program(NODE node)
  add_custom_command(
    OUTPUT ${out} ${appjs}
    COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${appdir} -DOUT=${out} -DAPPJS=${appjs} -DNODE=${NODE}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_app.cmake
    DEPENDS ${app_files} ${PROJECT_SOURCE_DIR}/cmake/embed_app.cmake
    COMMENT "Embedding the front end"
    VERBATIM)
  add_library(${target} STATIC ${out})
  tarvolin_layer(TARGETS ${target})
endfunction()

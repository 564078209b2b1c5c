# The front end's files, built by npm when ui/ has its sources, compressed with Brotli into a
# generated source that only the executable links. Sets front_end_table.
set(ui_dir ${PROJECT_SOURCE_DIR}/ui)
set(ui_dist ${ui_dir}/dist)

add_executable(corvalen_embed ${CMAKE_CURRENT_SOURCE_DIR}/embed/embed.cpp)
target_link_libraries(corvalen_embed PRIVATE PkgConfig::BROTLI)

if(EXISTS ${ui_dir}/package.json)
  find_program(NPM npm REQUIRED)
  find_program(FLOCK flock REQUIRED)
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${ui_dir}/src/* ${ui_dir}/public/*
       ${ui_dir}/*.json ${ui_dir}/*.mjs ${ui_dir}/*.js ${ui_dir}/*.ts ${ui_dir}/*.html)
  list(FILTER ui_sources EXCLUDE REGEX "/(node_modules|dist)/")
  # Both build trees share ui/, so the npm steps take turns on a lock of package.json.
  set(ui_modules_stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-modules.stamp)
  add_custom_command(
    OUTPUT ${ui_modules_stamp}
    COMMAND ${FLOCK} ${ui_dir}/package.json ${NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_modules_stamp}
    DEPENDS ${ui_dir}/package.json ${ui_dir}/package-lock.json
    WORKING_DIRECTORY ${ui_dir}
    COMMENT "Installing the front end's packages (npm ci)"
    VERBATIM)
  set(ui_build_stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-build.stamp)
  add_custom_command(
    OUTPUT ${ui_build_stamp}
    COMMAND ${FLOCK} ${ui_dir}/package.json ${NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_build_stamp}
    DEPENDS ${ui_modules_stamp} ${ui_sources}
    WORKING_DIRECTORY ${ui_dir}
    COMMENT "Building the front end (npm run build)"
    VERBATIM)
  set(ui_inputs ${ui_build_stamp})
else()
  if(NOT EXISTS ${ui_dist}/index.html)
    message(WARNING "ui/dist/index.html is missing and ui/ has no package.json to build it: "
                    "the corvalen executable cannot be built")
  endif()
  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS ${ui_dist}/*)
endif()

set(front_end_table ${CMAKE_CURRENT_BINARY_DIR}/front_end_table.cpp)
add_custom_command(
  OUTPUT ${front_end_table}
  COMMAND corvalen_embed ${ui_dist} ${front_end_table}
  DEPENDS corvalen_embed ${ui_inputs}
  COMMENT "Compressing the front end into the program"
  VERBATIM)

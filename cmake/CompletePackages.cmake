# SPDX-License-Identifier: BSD-3-Clause
# Run by CPack after it built the packages (CPACK_POST_BUILD_SCRIPTS): finishes them as
# Debian's own tools would. CPack strips with --strip-unneeded, which keeps the compiler's
# .comment section that dh_strip removes; for its -dbgsym packages it lists absolute staging
# paths in md5sums and gives them no documentation folder, where Debian's link theirs to the
# package they belong to.
find_program(_dpkg_deb dpkg-deb REQUIRED)
find_program(_objcopy objcopy REQUIRED)
set(_packages "")
foreach(_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(_dir ${_file} DIRECTORY)
  file(GLOB _found ${_dir}/*.deb ${_dir}/*.ddeb)
  list(APPEND _packages ${_found})
endforeach()
list(REMOVE_DUPLICATES _packages)

foreach(_deb IN LISTS _packages)
  set(_root ${_deb}.root)
  file(REMOVE_RECURSE ${_root})
  execute_process(COMMAND ${_dpkg_deb} --raw-extract ${_deb} ${_root} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${_dpkg_deb} --field ${_deb} Package
                  OUTPUT_VARIABLE _package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${_root} ${_root}/usr/*)

  if(_package MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY ${_root}/usr/share/doc)
    file(CREATE_LINK ${CMAKE_MATCH_1} ${_root}/usr/share/doc/${_package} SYMBOLIC)
  else()
    foreach(_f IN LISTS _files)
      file(READ ${_root}/${_f} _magic LIMIT 4 HEX)
      if(_magic STREQUAL "7f454c46" AND NOT IS_SYMLINK ${_root}/${_f})
        execute_process(COMMAND ${_objcopy} --remove-section=.comment ${_root}/${_f} COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()

  list(SORT _files)
  set(_sums "")
  foreach(_f IN LISTS _files)
    if(NOT IS_SYMLINK ${_root}/${_f})
      file(MD5 ${_root}/${_f} _md5)
      string(APPEND _sums "${_md5}  ${_f}\n")
    endif()
  endforeach()
  file(WRITE ${_root}/DEBIAN/md5sums "${_sums}")

  execute_process(COMMAND ${_dpkg_deb} --root-owner-group -Zxz --build ${_root} ${_deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${_root})
endforeach()

# SPDX-License-Identifier: BSD-3-Clause
# Run by CPack after it built the packages (CPACK_POST_BUILD_SCRIPTS): completes each -dbgsym
# package as Debian's own are made. CPack lists absolute staging paths in its md5sums and gives
# it no documentation folder; Debian's debug packages link theirs to the package they belong to.
find_program(_dpkg_deb dpkg-deb REQUIRED)
set(_ddebs "")
foreach(_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(_dir ${_file} DIRECTORY)
  file(GLOB _found ${_dir}/*-dbgsym_*.ddeb)
  list(APPEND _ddebs ${_found})
endforeach()
list(REMOVE_DUPLICATES _ddebs)

foreach(_ddeb IN LISTS _ddebs)
  set(_root ${_ddeb}.root)
  file(REMOVE_RECURSE ${_root})
  execute_process(COMMAND ${_dpkg_deb} --raw-extract ${_ddeb} ${_root} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${_dpkg_deb} --field ${_ddeb} Package
                  OUTPUT_VARIABLE _package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" _parent ${_package})

  file(MAKE_DIRECTORY ${_root}/usr/share/doc)
  file(CREATE_LINK ${_parent} ${_root}/usr/share/doc/${_package} SYMBOLIC)

  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${_root} ${_root}/usr/*)
  list(SORT _files)
  set(_sums "")
  foreach(_f IN LISTS _files)
    if(NOT IS_SYMLINK ${_root}/${_f})
      file(MD5 ${_root}/${_f} _md5)
      string(APPEND _sums "${_md5}  ${_f}\n")
    endif()
  endforeach()
  file(WRITE ${_root}/DEBIAN/md5sums "${_sums}")

  execute_process(COMMAND ${_dpkg_deb} --root-owner-group -Zxz --build ${_root} ${_ddeb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${_root})
  message(STATUS "Completed: ${_ddeb}")
endforeach()

# The uninstall target: removes every file that the last install listed in
# install_manifest.txt, then the directories of this package that are left
# empty (nothing shared, such as bin/ or share/man/, is touched).
add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt"
          -P "${PROJECT_SOURCE_DIR}/cmake/uninstall_files.cmake"
  COMMENT "Removing the files listed in install_manifest.txt"
  VERBATIM)

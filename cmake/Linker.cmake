# LLVM's linker when it is installed: linking the sanitized test programs and the host with
# GNU ld took longer than compiling most of their files.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VERDALIS_HAVE_LLD)
if(VERDALIS_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# copy_seeds.cmake -- the database seeds, once more for each target that reads databases
#
#   cmake -DFROM=dir -DCORPUS=dir -DTARGETS=a,b -P copy_seeds.cmake
string(REPLACE "," ";" targets "${TARGETS}")
foreach(target IN LISTS targets)
  file(REMOVE_RECURSE ${CORPUS}/${target})
  file(COPY ${FROM}/ DESTINATION ${CORPUS}/${target})
endforeach()

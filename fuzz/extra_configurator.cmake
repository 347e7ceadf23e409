# Readers of outside bytes in the configurator: the .dat reader (with loading into the model
# and storing back) and the module's answer applied to a model with rows.
# (scripts/fuzz finds the targets by lines that start with "corvane_fuzz(".)
corvane_fuzz(dat_file tarvik_files)
corvane_fuzz(image_apply tarvik_link)
# The host's plan of a configuration with a module image, conversion and frame decoding.
corvane_fuzz(host_plan corvane_host_plan tarvik_files)

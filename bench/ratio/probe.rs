// Compiled by bench/ratio.sh: the measurement runs while rustc expands this.
kem_ratio::measure!();

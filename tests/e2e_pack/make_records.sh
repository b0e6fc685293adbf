# Sourced by the end-to-end scripts. Makes three record images from image.bin (the default demo
# image, whose 16-bit words sum to 0) in the current directory: the image itself, and two copies
# whose first 64 KiB are rotated by one or two words. Rotating whole words keeps the word sum,
# and the Udata block at 0xF8000 stays in place.
make_records() {
  cp image.bin rec0.bin
  local k
  for k in 1 2; do
    { head -c 65536 image.bin | tail -c +$((2 * k + 1)); head -c $((2 * k)) image.bin; tail -c +65537 image.bin; } >rec$k.bin
  done
}

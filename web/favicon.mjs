// The site icon, drawn here rather than kept as a binary: a 32x32 icon file
// holding one 32-bit bitmap, a blue ring on the dark theme's background.

export function favicon(size = 32) {
  const pixels = Buffer.alloc(size * size * 4);
  const c = (size - 1) / 2;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const r = Math.hypot(x - c, y - c);
      // Bitmap rows run bottom-up, pixels are BGRA.
      const at = ((size - 1 - y) * size + x) * 4;
      let bgra = [0x31, 0x2a, 0x25, r <= size / 2 ? 255 : 0];
      if (r >= size * 0.26 && r <= size * 0.42) bgra = [0xf0, 0x90, 0x4c, 255];
      else if (r <= size * 0.12) bgra = [0xff, 0xbb, 0x8a, 255];
      pixels.set(bgra, at);
    }
  }
  const mask = Buffer.alloc(size * Math.ceil(size / 32) * 4); // all opaque: alpha decides
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8); // colour and mask halves
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(pixels.length + mask.length, 20);
  const image = Buffer.concat([header, pixels, mask]);
  const dir = Buffer.alloc(6 + 16);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2); // icon
  dir.writeUInt16LE(1, 4); // one image
  dir.writeUInt8(size % 256, 6);
  dir.writeUInt8(size % 256, 7);
  dir.writeUInt16LE(1, 10); // planes
  dir.writeUInt16LE(32, 12); // bits per pixel
  dir.writeUInt32LE(image.length, 14);
  dir.writeUInt32LE(22, 18);
  return Buffer.concat([dir, image]);
}

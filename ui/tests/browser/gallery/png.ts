// The colour of the first pixel of a PNG screenshot (8-bit RGB or RGBA, as browsers write them).
import { inflateSync } from "node:zlib";

export function first_pixel(png: Buffer): [number, number, number] {
  let at = 8;
  let colour_type = -1;
  const data: Buffer[] = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") colour_type = body[9]!;
    if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  if (colour_type !== 2 && colour_type !== 6) throw new Error(`PNG colour type ${colour_type}`);
  const rows = inflateSync(Buffer.concat(data));
  // Every filter predicts the first pixel of the first row from zeros, so its bytes are as stored.
  return [rows[1]!, rows[2]!, rows[3]!];
}

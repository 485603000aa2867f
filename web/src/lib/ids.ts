const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

function randomBase36(count: number): string {
  const bytes = new Uint8Array(count);
  crypto.getRandomValues(bytes);
  let out = '';
  // 252 is the largest multiple of 36 below 256: rejecting above it keeps the draw uniform.
  for (let i = 0; out.length < count; i++) {
    if (i >= bytes.length) {
      crypto.getRandomValues(bytes);
      i = 0;
    }
    if (bytes[i] < 252) out += BASE36[bytes[i] % 36];
  }
  return out;
}

export function newId(prefix: 'btn' | 'page', now: number = Date.now()): string {
  return `${prefix}-${now.toString(36)}-${randomBase36(5)}`;
}

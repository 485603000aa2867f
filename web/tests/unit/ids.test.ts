import { describe, expect, it } from 'vitest';
import { newId } from '../../src/lib/ids';

describe('newId', () => {
  it.each(['btn', 'page'] as const)('makes %s-<time in base 36>-<five base-36 characters>', (prefix) => {
    const now = 1_734_400_000_000;
    const id = newId(prefix, now);
    expect(id).toMatch(new RegExp(`^${prefix}-${now.toString(36)}-[0-9a-z]{5}$`));
  });

  it('draws a different tail each time and uses the whole alphabet', () => {
    const tails = Array.from({ length: 2000 }, () => newId('btn').split('-')[2]);
    expect(new Set(tails).size).toBeGreaterThan(1990);
    const chars = new Set(tails.join(''));
    expect(chars.size).toBe(36);
  });
});

declare const __PHONE_BUILD__: boolean;

declare module 'virtual:lucide-set' {
  export const NAMES: string;
  export const SHAPES: string;
  export const ALIASES: string;
}

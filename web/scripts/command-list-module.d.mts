export const listPath: string;
export const modulePath: string;
export function renderCommandModule(listText?: string): string;

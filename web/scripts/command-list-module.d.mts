export const listPath: string;
export const modulePath: string;
export function shapeType(shape: string, asArgument?: boolean): string;
export function renderCommandModule(listText?: string): string;

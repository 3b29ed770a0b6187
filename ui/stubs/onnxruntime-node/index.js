throw new Error('the page has no native speech runtime');

throw new Error('the page has no native image library');
